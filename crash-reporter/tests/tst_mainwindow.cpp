// The report window headless: start-up, form, note, comment limit, centring,
// layouts and the restart of the client on close.
#include "mainwindow.h"
#include "reportwindow.h"
#include "testfiles.h"
#include "testhome.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Sixty seconds bounds every wait on the started program and on the fake client, so a hang fails
// the test instead of blocking the run.
constexpr int kHangGuardMs = 60000;
// The notes label reads the application name followed by this tail; noteFromAppInfo compares the
// whole label against name plus tail.
const QString kNoteTail = QStringLiteral(" has crashed. Send us crash report, and we will try to resolve this issue.");

} // namespace

// Headless tests of MainWindow. Windows come from openWindow(), widgets are found by object name
// through widget<T>(), and settings are written through setClientSetting. Each test function
// starts from the state init() leaves.
class TestMainWindow : public ReportWindowTest
{
    Q_OBJECT

private slots:
    // QTest runs this before every test function and data row. Clearing the client settings keeps
    // app_info, last_user_email, InstallDir or binary_name written by one row from leaking into
    // the next, and each row gets a fresh temporary root.
    void init();

    // Every row is an argument list with which the program must end on its own without a window.
    // The 'only the first argument counts' row pairs a refused first argument with an acceptable
    // second one and still expects a refusal.
    void startWithoutAcceptedId_data();
    void startWithoutAcceptedId();
    void formAndTexts();
    void noteFromAppInfo_data();
    void noteFromAppInfo();
    void emailFromSettings();
    void commentLimit_data();
    void commentLimit();
    void centredPosition_data();
    void centredPosition();
    void showCentresTheWindow();
    void layouts();
    void restartOnClose_data();
    void restartOnClose();
};

void TestMainWindow::init()
{
    clearClientSettings();
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
}

void TestMainWindow::startWithoutAcceptedId_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no argument") << QStringList();
    QTest::newRow("empty id") << QStringList{QString()};
    QTest::newRow("parent folder") << QStringList{QStringLiteral("../../secret")};
    QTest::newRow("quote and space") << QStringList{QStringLiteral("a\" b")};
    QTest::newRow("129 characters") << QStringList{QString(129, QLatin1Char('x'))};
    QTest::newRow("only the first argument counts")
        << QStringList{QStringLiteral("bad/id"), QStringLiteral("good-id")};
    // An argument that begins with '-' is an option, never an id, and it is
    // refused before Qt reads the command line.
    QTest::newRow("'-' id: Qt's platform option with a plain word after it")
        << QStringList{QStringLiteral("-platform"), QStringLiteral("okid")};
    QTest::newRow("'-' id: Qt's -reverse") << QStringList{QStringLiteral("-reverse")};
    QTest::newRow("'-' id: unknown to Qt, plain id characters") << QStringList{QStringLiteral("-abc")};
    QTest::newRow("'-' id: before a good id") << QStringList{QStringLiteral("--"), QStringLiteral("good-id")};
}

// Starts the real binary with the offscreen platform, so no display is needed. XDG_CONFIG_HOME
// points at the temporary root, so no real user settings are read. A pass needs a normal exit,
// code 0 and empty standard output.
void TestMainWindow::startWithoutAcceptedId()
{
    QFETCH(QStringList, arguments);
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root->path());
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(CRASHRELAY_BINARY), arguments);
    QVERIFY(program.waitForStarted(kHangGuardMs));
    // A program still running after the guard time is taken to have opened its window. It is
    // killed and reaped before failing, so no process outlives the test.
    if (!program.waitForFinished(kHangGuardMs)) {
        program.kill();
        program.waitForFinished(kHangGuardMs);
        QFAIL("the program opened its window instead of ending");
    }
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
}

// Checks the form: the texts, checked and hidden states, size policies, margins, the order of the
// child widgets and the window flags.
void TestMainWindow::formAndTexts()
{
    {
        // Before its first show the window has the form's own size.
        const MainWindow unshown(QStringLiteral("dump-1"));
        // The shown window is 230 pixels high (see showCentresTheWindow), so 282 holds only before
        // the first show.
        QCOMPARE(unshown.size(), QSize(400, 282));
    }
    QVERIFY(openWindow());
    QCOMPARE(m_window->objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Send Crash Report"));
    QCOMPARE(widget<QLabel>("lblComment")->text(),
             QStringLiteral("<html><head/><body><p>Please describe steps to replicate this crash (optional):</p></body></html>"));
    QCOMPARE(widget<QCheckBox>("chkRestart")->text(), QStringLiteral("Restart application on close"));
    QVERIFY(widget<QCheckBox>("chkRestart")->isChecked());
    QCOMPARE(widget<QPushButton>("btnSend")->text(), QStringLiteral("Send"));
    QCOMPARE(widget<QPushButton>("btnClose")->text(), QStringLiteral("Close"));
    QCOMPARE(widget<QLabel>("lblMessage")->text(), QStringLiteral("Your email address (optional):"));
    QVERIFY(widget<QLabel>("lblNotes")->wordWrap());
    QVERIFY(!widget<QLabel>("lblComment")->wordWrap());
    auto* progressBar = widget<QProgressBar>("progressBar");
    QCOMPARE(progressBar->minimum(), 0);
    // With minimum and maximum both 0, QProgressBar shows a busy indicator instead of a
    // percentage.
    QCOMPARE(progressBar->maximum(), 0);
    QVERIFY(!progressBar->isTextVisible());
    QVERIFY(progressBar->isHidden());

    auto* comment = widget<QPlainTextEdit>("txtComment");
    QCOMPARE(comment->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(comment->sizePolicy().verticalPolicy(), QSizePolicy::MinimumExpanding);
    QCOMPARE(comment->minimumSize(), QSize(0, 10));
    auto* verticalLayout = qobject_cast<QVBoxLayout*>(m_window->centralWidget()->layout());
    QVERIFY(verticalLayout);
    QCOMPARE(verticalLayout->spacing(), 6);
    QCOMPARE(verticalLayout->contentsMargins(), QMargins(11, 11, 11, 11));
    // The buttons share the last row, Send left of Close.
    auto* buttonRow = qobject_cast<QHBoxLayout*>(verticalLayout->itemAt(verticalLayout->count() - 1)->layout());
    QVERIFY(buttonRow);
    QCOMPARE(buttonRow->spacing(), 6);
    QCOMPARE(buttonRow->count(), 2);
    QCOMPARE(buttonRow->itemAt(0)->widget(), widget<QPushButton>("btnSend"));
    QCOMPARE(buttonRow->itemAt(1)->widget(), widget<QPushButton>("btnClose"));

    // The widgets in the form's order inside the central widget.
    QStringList order;
    // QObject::children() keeps insertion order, so this list follows the order in which the
    // widgets were created under the central widget.
    for (QObject* child : m_window->centralWidget()->children())
        if (child->isWidgetType())
            order << child->objectName();
    QCOMPARE(order, (QStringList{"lblNotes", "lblMessage", "txtEmail", "progressBar", "lblComment", "txtComment",
                                 "chkRestart", "btnSend", "btnClose"}));

    // CustomizeWindowHint with the minimise and maximise hints cleared leaves the title bar
    // without those buttons.
    const Qt::WindowFlags flags = m_window->windowFlags();
    QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QCOMPARE(m_window->minimumWidth(), 400);
}

void TestMainWindow::noteFromAppInfo_data()
{
    // An invalid QVariant means app_info is not written at all, which differs from writing an
    // empty string.
    QTest::addColumn<QVariant>("appInfo"); // invalid: absent
    QTest::addColumn<QString>("name");
    QTest::newRow("absent") << QVariant() << QStringLiteral("Application");
    QTest::newRow("one word") << QVariant(QStringLiteral("Quorix")) << QStringLiteral("Quorix");
    QTest::newRow("five fields") << QVariant(QStringLiteral("Quorix Desk | 5.2 | 1 | r | release"))
                                 << QStringLiteral("Quorix Desk");
    QTest::newRow("empty first field") << QVariant(QStringLiteral(" | 5.2 | 1 | r | release"))
                                       << QStringLiteral("Application");
    // Only " | " with blanks separates fields, so "A|B" is kept whole. The name is the first
    // field, and both an empty first field and an absent setting give "Application".
    QTest::newRow("bar without blanks is no separator") << QVariant(QStringLiteral("A|B")) << QStringLiteral("A|B");
}

void TestMainWindow::noteFromAppInfo()
{
    QFETCH(QVariant, appInfo);
    QFETCH(QString, name);
    if (appInfo.isValid())
        setClientSetting(QStringLiteral("app_info"), appInfo);
    QVERIFY(openWindow());
    QCOMPARE(widget<QLabel>("lblNotes")->text(), name + kNoteTail);
}

// The window reads last_user_email when it is built, so the setting only shows up in the second
// window. Without the setting the box is empty.
void TestMainWindow::emailFromSettings()
{
    QVERIFY(openWindow());
    QCOMPARE(widget<QLineEdit>("txtEmail")->text(), QString());
    setClientSetting(QStringLiteral("last_user_email"), QStringLiteral("someone@example.invalid"));
    QVERIFY(openWindow());
    QCOMPARE(widget<QLineEdit>("txtEmail")->text(), QStringLiteral("someone@example.invalid"));
}

// The comment is held to 350 characters. When an insert overshoots, the text keeps its first 350
// characters and the cursor ends at 350. For example, 350 characters with the cursor at 10 plus
// "XYZ" make 353, the last three are dropped, and the cursor stands at 350 instead of 13.
void TestMainWindow::commentLimit_data()
{
    QTest::addColumn<QString>("initial");
    QTest::addColumn<int>("cursorAt");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("expectedCursor");

    const QString a349(349, QLatin1Char('a'));
    const QString b351(351, QLatin1Char('b'));
    QTest::newRow("351 pasted into an empty box") << QString() << 0 << b351 << b351.left(350) << 350;
    QTest::newRow("exactly 350 is left alone") << a349 << 5 << QStringLiteral("x")
                                               << (a349.left(5) + QLatin1Char('x') + a349.mid(5)) << 6;
    QTest::newRow("typing in the middle past the limit")
        << (a349 + QLatin1Char('z')) << 10 << QStringLiteral("XYZ")
        << (a349.left(10) + QStringLiteral("XYZ") + a349.mid(10)).left(350) << 350;
    QTest::newRow("short text") << QStringLiteral("hello") << 5 << QStringLiteral(" there")
                                << QStringLiteral("hello there") << 11;
}

// Places the cursor, then inserts as typing or pasting would. The check covers the text, the
// cursor position and that no selection is left behind.
void TestMainWindow::commentLimit()
{
    QFETCH(QString, initial);
    QFETCH(int, cursorAt);
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    QFETCH(int, expectedCursor);

    QVERIFY(openWindow());
    auto* comment = widget<QPlainTextEdit>("txtComment");
    comment->setPlainText(initial);
    QTextCursor cursor = comment->textCursor();
    cursor.setPosition(cursorAt);
    comment->setTextCursor(cursor);
    comment->insertPlainText(typed);

    QCOMPARE(comment->toPlainText(), expected);
    QCOMPARE(comment->textCursor().position(), expectedCursor);
    QVERIFY(!comment->textCursor().hasSelection());
}

// Each axis is (screen - window) / 2 with C++ integer division, which truncates toward zero. For
// example, (1920-400)/2=760 and (1080-230)/2=425. (1921-400)/2 also gives 760. A window one pixel
// too wide gives -1/2=0, 100 too wide gives -50, and (600-603)/2 gives -1.
void TestMainWindow::centredPosition_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QPoint>("expected");
    QTest::newRow("1920x1080, 400x230") << QSize(1920, 1080) << QSize(400, 230) << QPoint(760, 425);
    QTest::newRow("odd remainder truncates") << QSize(1921, 1081) << QSize(400, 230) << QPoint(760, 425);
    QTest::newRow("one pixel too wide") << QSize(1920, 1080) << QSize(1921, 230) << QPoint(0, 425);
    QTest::newRow("100 pixels too wide") << QSize(1920, 1080) << QSize(2020, 230) << QPoint(-50, 425);
    QTest::newRow("taller than the screen") << QSize(800, 600) << QSize(400, 603) << QPoint(200, -1);
}

// Calls the free function in the global namespace, not a MainWindow member.
void TestMainWindow::centredPosition()
{
    QFETCH(QSize, screen);
    QFETCH(QSize, window);
    QFETCH(QPoint, expected);
    QCOMPARE(::centredPosition(screen, window), expected);
}

// Centring uses the geometry of the screen the window is on. UpdateGUI(true) plus a move to (3, 4)
// puts the window in the sending layout off-centre. The hide and show that follow must restore the
// form layout, the 230-pixel height and the centred position.
void TestMainWindow::showCentresTheWindow()
{
    QVERIFY(openWindow());
    QCOMPARE(m_window->height(), 230);
    const QRect screen = m_window->screen()->geometry();
    const QPoint expected((screen.width() - m_window->width()) / 2, (screen.height() - m_window->height()) / 2);
    QCOMPARE(m_window->pos(), expected);

    // A later show returns to the form layout and centres again.
    m_window->UpdateGUI(true);
    m_window->move(3, 4);
    m_window->hide();
    m_window->show();
    QVERIFY(!widget<QPushButton>("btnSend")->isHidden());
    QCOMPARE(m_window->height(), 230);
    QCOMPARE(m_window->pos(), QPoint((screen.width() - m_window->width()) / 2, (screen.height() - 230) / 2));
}

// UpdateGUI(true) switches to the sending layout. The message label is centred and reworded, Close
// becomes Cancel, the progress bar appears and the form inputs hide, while the restart box stays.
// The window keeps at least 400 pixels of width and gets shorter. UpdateGUI(false) restores all of
// this, and the email and comment typed beforehand survive both switches.
void TestMainWindow::layouts()
{
    QVERIFY(openWindow());
    widget<QLineEdit>("txtEmail")->setText(QStringLiteral("kept@example.invalid"));
    widget<QPlainTextEdit>("txtComment")->setPlainText(QStringLiteral("kept"));

    m_window->UpdateGUI(true);
    QCOMPARE(widget<QLabel>("lblMessage")->text(), QStringLiteral("Sending crash report, please wait..."));
    QCOMPARE(widget<QLabel>("lblMessage")->alignment(), Qt::AlignCenter);
    QCOMPARE(widget<QPushButton>("btnClose")->text(), QStringLiteral("Cancel"));
    QVERIFY(!widget<QProgressBar>("progressBar")->isHidden());
    for (const char* hidden : {"lblNotes", "btnSend", "txtEmail", "txtComment", "lblComment"})
        QVERIFY2(widget<QWidget>(hidden)->isHidden(), hidden);
    QVERIFY(!widget<QCheckBox>("chkRestart")->isHidden());
    QVERIFY(m_window->width() >= 400);
    QVERIFY(m_window->height() < 230);

    m_window->UpdateGUI(false);
    QCOMPARE(widget<QLabel>("lblMessage")->text(), QStringLiteral("Your email address (optional):"));
    QCOMPARE(widget<QLabel>("lblMessage")->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
    QCOMPARE(widget<QPushButton>("btnClose")->text(), QStringLiteral("Close"));
    QVERIFY(widget<QProgressBar>("progressBar")->isHidden());
    for (const char* shown : {"lblNotes", "btnSend", "txtEmail", "txtComment", "lblComment", "chkRestart"})
        QVERIFY2(!widget<QWidget>(shown)->isHidden(), shown);
    QCOMPARE(m_window->height(), 230);
    QCOMPARE(widget<QLineEdit>("txtEmail")->text(), QStringLiteral("kept@example.invalid"));
    QCOMPARE(widget<QPlainTextEdit>("txtComment")->toPlainText(), QStringLiteral("kept"));
}

// A restart is expected only when both settings are non-empty and the box is ticked. Note that an
// unset InstallDir is written as an empty string, while an unset binary_name is not written at
// all.
void TestMainWindow::restartOnClose_data()
{
    QTest::addColumn<bool>("installDirSet");
    QTest::addColumn<bool>("binaryNameSet");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<bool>("started");
    QTest::newRow("both set, ticked") << true << true << true << true;
    QTest::newRow("both set, unticked") << true << true << false << false;
    QTest::newRow("binary_name empty") << true << false << true << false;
    QTest::newRow("InstallDir empty") << false << true << true << false;
}

// A fake client is written into the install folder. The test treats started.txt holding
// "started\n" as proof that the client ran. The positive case polls for up to the guard time
// because the client starts asynchronously.
void TestMainWindow::restartOnClose()
{
    QFETCH(bool, installDirSet);
    QFETCH(bool, binaryNameSet);
    QFETCH(bool, ticked);
    QFETCH(bool, started);

    const QString installDir = m_root->path() + QStringLiteral("/install");
    QVERIFY(QDir().mkpath(installDir));
    QVERIFY(writeFakeClient(installDir, QStringLiteral("quorix-client")));
    setClientSetting(QStringLiteral("InstallDir"), installDirSet ? installDir : QString());
    if (binaryNameSet)
        setClientSetting(QStringLiteral("binary_name"), QStringLiteral("quorix-client"));

    QVERIFY(openWindow());
    widget<QCheckBox>("chkRestart")->setChecked(ticked);
    // The Close button in the form layout closes the window.
    widget<QPushButton>("btnClose")->click();
    // Clicking Close in the form layout must hide the window, and that close is what may start the
    // client.
    QVERIFY(!m_window->isVisible());

    const QString marker = installDir + QStringLiteral("/started.txt");
    if (started) {
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), kHangGuardMs);
        QCOMPARE(readFile(marker), QByteArray("started\n"));
    } else {
        // Give a wrongly started client the chance to show up.
        QTest::qWait(500);
        QVERIFY(!QFile::exists(marker));
    }
}

// QTEST_MAIN creates the application object and runs every private slot. TestMainWindow is
// declared in this .cpp, so the moc file generated for it is included below.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
