/*
 * Tests the converter's dialog as a widget on its own, with no converter behind it: the named
 * object tree and first look of the form, then buttons, keys and every kind of close, with the
 * dialog's signals counted by QSignalSpy or collected into lists in the order they fire. Each test
 * builds its own dialog, so no state passes from one test to the next. Closing depends on the page
 * that shows: on the progress page only closeByConverter ends the dialog and any other close turns
 * into a stopClicked, while on the error page every close goes through. The last test runs the
 * application's own event loop to check that a quit waits for the converter's close.
 */
#include "converterdialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStyle>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QtTest/qtestspontaneevent.h>

#include <cmath>
#include <limits>

namespace {

// Compared as one exact string in freshState, so a change of spacing or order in the dialog's
// style sheet fails the test as well.
const QString kStyleSheet = QStringLiteral(
    "QProgressBar{background:transparent; text-align:left;height:5px;border:0;margin-left:35px;"
    "margin-top:5px;margin-bottom:5px}\n"
    "QProgressBar::chunk{background-color: #529AF7;width: 2px;margin: 0.0px;border-radius:2px;}");

// Searches all descendants by object name and type; callers use the result without a null check,
// so each name passed here must exist in the form.
template<typename T>
T* child(const ConverterDialog& dialog, const char* name)
{
    return dialog.findChild<T*>(QLatin1String(name));
}

// A close as the window system delivers it (the title bar's close button): a spontaneous
// close event on the dialog's window.
void closeFromWindowSystem(ConverterDialog& dialog)
{
    QWindow* window = dialog.windowHandle();
    QVERIFY(window);
    QCloseEvent event;
    // Marked spontaneous, the event looks like one from the title bar's close button, unlike the
    // close that dialog.close() sends in the ProgramClose case.
    QSpontaneKeyEvent::setSpontaneous(&event);
    // Sent to the QWindow, not the widget, which is the path a close from the platform takes.
    QCoreApplication::instance()->notify(window, &event);
}

// Page chooses whether closing() calls showError before acting; Action names the six close paths
// that closing() drives.
enum class Page { Progress, Error };
enum class Action { Converter, ProgramClose, WindowSystem, ApplicationWide, Cancel, Esc };

} // namespace

// Needed so the enum classes can be columns of addColumn and values of QFETCH.
Q_DECLARE_METATYPE(Page)
Q_DECLARE_METATYPE(Action)

class TestConverterDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void formTree_data();
    void formTree();
    void freshState();
    void pauseResumeStop();
    void setProgress_data();
    void setProgress();
    void closing_data();
    void closing();
    void errorPageGrowsWithTheList();
    void errorTitleShowsInFull();
    void keyboardFocusFollowsTheToggle_data();
    void keyboardFocusFollowsTheToggle();
    void quitWhileRunningBecomesStop();
};

void TestConverterDialog::initTestCase()
{
    // As in the converter: only the converter ends the run.
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestConverterDialog::formTree_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<int>("indexInParent");

    // Layouts are listed with the layout or widget that holds them, widgets with the layout
    // they sit in (-1: not checked).
    const auto row = [](const char* name, const char* cls, const char* parent, int index) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(cls)
                            << QString::fromLatin1(parent) << index;
    };
    // A layout with index -1 must be the top layout of the widget named as its parent.
    row("verticalLayout_3", "QVBoxLayout", "ConverterDialog", -1);
    row("stackedWidget", "QStackedWidget", "verticalLayout_3", 0);
    row("pageProgress", "QWidget", "stackedWidget", 0);
    row("verticalLayout_2", "QVBoxLayout", "pageProgress", -1);
    row("label", "QLabel", "verticalLayout_2", 0);
    row("progressLayout", "QHBoxLayout", "verticalLayout_2", 1);
    row("progressBar", "QProgressBar", "progressLayout", 1);
    row("horizontalLayout", "QHBoxLayout", "verticalLayout_2", 2);
    // Indices count every item of the layout, including ones not listed here, so index 0 of
    // horizontalLayout is an item this table does not name.
    row("btnResume", "QPushButton", "horizontalLayout", 1);
    row("btnPause", "QPushButton", "horizontalLayout", 2);
    row("btnStop", "QPushButton", "horizontalLayout", 3);
    row("pageError", "QWidget", "stackedWidget", 1);
    row("horizontalLayout_2", "QHBoxLayout", "pageError", -1);
    row("verticalLayout_4", "QVBoxLayout", "horizontalLayout_2", 0);
    row("lblIcon", "QLabel", "verticalLayout_4", 0);
    row("verticalLayout", "QVBoxLayout", "horizontalLayout_2", 1);
    row("lblErrorTitle", "QLabel", "verticalLayout", 0);
    row("lblErrorMsg", "QLabel", "verticalLayout", 2);
    row("horizontalLayout_3", "QHBoxLayout", "verticalLayout", 4);
    row("btnClose", "QPushButton", "horizontalLayout_3", 1);
}

void TestConverterDialog::formTree()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    QFETCH(int, indexInParent);

    ConverterDialog dialog;
    QCOMPARE(dialog.objectName(), QStringLiteral("ConverterDialog"));
    // Layouts are QObject children of their widgets, so the same recursive search finds them
    // alongside widgets.
    QObject* object = dialog.findChild<QObject*>(name);
    QVERIFY2(object, qPrintable(name));
    QCOMPARE(QString::fromLatin1(object->metaObject()->className()), className);

    // Pages of the stack are not items of any layout: their position is checked through indexOf
    // instead.
    if (parentName == QLatin1String("stackedWidget")) {
        auto* stack = child<QStackedWidget>(dialog, "stackedWidget");
        QCOMPARE(stack->indexOf(qobject_cast<QWidget*>(object)), indexInParent);
        return;
    }
    // The index test sends nested layouts such as progressLayout (index 1 in verticalLayout_2)
    // down the item path below rather than the top-layout check.
    if (auto* layout = qobject_cast<QLayout*>(object); layout && indexInParent < 0) {
        QVERIFY(layout->parentWidget());
        QCOMPARE(layout->parentWidget()->objectName(), parentName);
        QCOMPARE(layout->parentWidget()->layout(), layout);
        return;
    }
    auto* holder = dialog.findChild<QLayout*>(parentName);
    QVERIFY(holder);
    QLayoutItem* item = holder->itemAt(indexInParent);
    QVERIFY(item);
    // A layout item holds either a widget or a nested layout; the cast gives both branches of the
    // conditional one type.
    QObject* placed = item->widget() ? static_cast<QObject*>(item->widget()) : item->layout();
    QCOMPARE(placed, object);
}

void TestConverterDialog::freshState()
{
    ConverterDialog dialog;
    // Shown first because isVisible is false for every child of a hidden dialog, which would hide
    // the difference between Pause and Resume.
    dialog.show();

    auto* stack = child<QStackedWidget>(dialog, "stackedWidget");
    QCOMPARE(stack->currentWidget(), child<QWidget>(dialog, "pageProgress"));
    QCOMPARE(stack->contextMenuPolicy(), Qt::PreventContextMenu);
    QCOMPARE(stack->frameShadow(), QFrame::Plain);
    QVERIFY(child<QPushButton>(dialog, "btnPause")->isVisible());
    QVERIFY(child<QPushButton>(dialog, "btnStop")->isVisible());
    QVERIFY(!child<QPushButton>(dialog, "btnResume")->isVisible());

    QCOMPARE(dialog.windowTitle(), QStringLiteral("Convert meeting recording"));
    QVERIFY(!dialog.isModal());
    // The progress page has a fixed size of 500 by 150; errorPageGrowsWithTheList checks that the
    // height changes once the error page shows.
    QCOMPARE(dialog.size(), QSize(500, 150));
    QCOMPARE(dialog.minimumSize(), QSize(500, 150));
    QCOMPARE(dialog.maximumSize(), QSize(500, 150));

    auto* bar = child<QProgressBar>(dialog, "progressBar");
    QCOMPARE(bar->value(), 0);
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 100);
    QCOMPARE(bar->styleSheet(), kStyleSheet);

    // Expected text and point size of each label; lblErrorMsg stays empty until showError fills
    // it.
    const struct { const char* name; const char* text; int pointSize; } labels[] = {
        {"label", "Converting the meeting recording", 16},
        {"lblErrorTitle", "Error while converting the meeting recording", 14},
        {"lblErrorMsg", "", 12},
    };
    for (const auto& l : labels) {
        auto* label = child<QLabel>(dialog, l.name);
        QCOMPARE(label->text(), QString::fromLatin1(l.text));
        QCOMPARE(label->font().pointSize(), l.pointSize);
        QCOMPARE(label->styleSheet(), QStringLiteral("color:#555555"));
        QCOMPARE(label->alignment(), Qt::AlignCenter);
    }
    QVERIFY(child<QLabel>(dialog, "lblErrorMsg")->wordWrap());
    QCOMPARE(child<QPushButton>(dialog, "btnResume")->text(), QStringLiteral("Resume"));
    QCOMPARE(child<QPushButton>(dialog, "btnPause")->text(), QStringLiteral("Pause"));
    QCOMPARE(child<QPushButton>(dialog, "btnStop")->text(), QStringLiteral("Stop"));
    QCOMPARE(child<QPushButton>(dialog, "btnClose")->text(), QStringLiteral("Cancel"));

    // The error page's icon is the style's critical message-box icon at message-box size.
    auto* icon = child<QLabel>(dialog, "lblIcon");
    QCOMPARE(icon->alignment(), Qt::AlignLeft | Qt::AlignTop);
    const QPixmap shown = icon->pixmap();
    QVERIFY(!shown.isNull());
    const int side = dialog.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &dialog);
    // The icon is asked for at s x s; an icon without that size gives its largest smaller one.
    QVERIFY(shown.deviceIndependentSize().width() <= side);
    // The expected pixmap is built the way the icon's own size was asked for, so the comparison
    // holds for any style or icon theme.
    const QPixmap expected = dialog.style()
                                 ->standardIcon(QStyle::SP_MessageBoxCritical, nullptr, &dialog)
                                 .pixmap(QSize(side, side));
    // Compared as images, so the pixel contents must match, not only the pixmaps' sizes.
    QCOMPARE(shown.toImage(), expected.toImage());
}

void TestConverterDialog::pauseResumeStop()
{
    ConverterDialog dialog;
    dialog.show();
    QSignalSpy paused(&dialog, &ConverterDialog::pauseClicked);
    QSignalSpy resumed(&dialog, &ConverterDialog::resumeClicked);
    QSignalSpy stopped(&dialog, &ConverterDialog::stopClicked);
    QSignalSpy closed(&dialog, &ConverterDialog::closed);
    auto* pause = child<QPushButton>(dialog, "btnPause");
    auto* resume = child<QPushButton>(dialog, "btnResume");
    auto* stop = child<QPushButton>(dialog, "btnStop");

    // Pause hides itself and shows Resume, and Resume does the reverse; each click emits only its
    // own signal.
    QTest::mouseClick(pause, Qt::LeftButton);
    QCOMPARE(paused.count(), 1);
    QCOMPARE(resumed.count(), 0);
    QVERIFY(!pause->isVisible());
    QVERIFY(resume->isVisible());

    QTest::mouseClick(resume, Qt::LeftButton);
    QCOMPARE(paused.count(), 1);
    QCOMPARE(resumed.count(), 1);
    QVERIFY(pause->isVisible());
    QVERIFY(!resume->isVisible());

    QTest::mouseClick(stop, Qt::LeftButton);
    // A second Stop emits again: the dialog neither disables Stop nor changes page, and it stays
    // open until something else closes it.
    QTest::mouseClick(stop, Qt::LeftButton);
    QCOMPARE(stopped.count(), 2);
    QVERIFY(pause->isVisible());
    QVERIFY(!resume->isVisible());
    QVERIFY(dialog.isVisible());
    QCOMPARE(closed.count(), 0);
    QCOMPARE(child<QStackedWidget>(dialog, "stackedWidget")->currentIndex(), 0);
}

void TestConverterDialog::setProgress_data()
{
    QTest::addColumn<double>("percent");
    QTest::addColumn<int>("shown");

    // The bar starts at 42; rows that leave it alone show 42.
    QTest::newRow("99.9") << 99.9 << 99;
    QTest::newRow("0.5") << 0.5 << 0;
    QTest::newRow("100") << 100.0 << 100;
    QTest::newRow("-0.5 truncates to 0") << -0.5 << 0;
    QTest::newRow("150") << 150.0 << 42;
    QTest::newRow("-1.5") << -1.5 << 42;
    QTest::newRow("far beyond int") << 1e12 << 42;
    QTest::newRow("-infinity") << -std::numeric_limits<double>::infinity() << 42;
    QTest::newRow("NaN") << std::nan("") << 42;
}

void TestConverterDialog::setProgress()
{
    QFETCH(double, percent);
    QFETCH(int, shown);

    ConverterDialog dialog;
    // Setting 42 first tells an ignored value apart from a reset to 0.
    dialog.setProgress(42.0);
    dialog.setProgress(percent);
    QCOMPARE(child<QProgressBar>(dialog, "progressBar")->value(), shown);
}

void TestConverterDialog::closing_data()
{
    QTest::addColumn<Page>("page");
    QTest::addColumn<Action>("action");
    QTest::addColumn<int>("stops");
    QTest::addColumn<int>("closeClicks");
    QTest::addColumn<int>("closes");

    // While the progress page shows, only the converter's own close ends the dialog; every
    // other close is a Stop and is refused.
    QTest::newRow("progress, converter closes") << Page::Progress << Action::Converter << 0 << 0 << 1;
    QTest::newRow("progress, other program close") << Page::Progress << Action::ProgramClose << 1 << 0 << 0;
    QTest::newRow("progress, window system") << Page::Progress << Action::WindowSystem << 1 << 0 << 0;
    QTest::newRow("progress, application-wide") << Page::Progress << Action::ApplicationWide << 1 << 0 << 0;
    QTest::newRow("progress, Esc") << Page::Progress << Action::Esc << 1 << 0 << 0;
    // On the error page nothing runs any more: every close goes through.
    QTest::newRow("error, converter closes") << Page::Error << Action::Converter << 0 << 0 << 1;
    QTest::newRow("error, other program close") << Page::Error << Action::ProgramClose << 0 << 0 << 1;
    QTest::newRow("error, window system") << Page::Error << Action::WindowSystem << 0 << 0 << 1;
    QTest::newRow("error, application-wide") << Page::Error << Action::ApplicationWide << 0 << 0 << 1;
    QTest::newRow("error, Cancel") << Page::Error << Action::Cancel << 0 << 1 << 1;
    // On the error page Esc counts as a Cancel click, so through the connection made in closing()
    // it reaches closeByConverter.
    QTest::newRow("error, Esc") << Page::Error << Action::Esc << 0 << 1 << 1;
}

void TestConverterDialog::closing()
{
    QFETCH(Page, page);
    QFETCH(Action, action);
    QFETCH(int, stops);
    QFETCH(int, closeClicks);
    QFETCH(int, closes);

    ConverterDialog dialog;
    // Wired as the converter wires it: Cancel closes the dialog.
    connect(&dialog, &ConverterDialog::closeClicked, &dialog, &ConverterDialog::closeByConverter);
    dialog.show();
    // Waits for the window to be exposed, so windowHandle exists for the window-system close and
    // key clicks reach the dialog.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    if (page == Page::Error)
        dialog.showError(QStringLiteral("There was a problem converting the following files: rec_1.kzmeet\n"));

    QSignalSpy stopped(&dialog, &ConverterDialog::stopClicked);
    QSignalSpy closeClicked(&dialog, &ConverterDialog::closeClicked);
    QSignalSpy closed(&dialog, &ConverterDialog::closed);
    QSignalSpy finished(&dialog, &QDialog::finished);

    switch (action) {
    case Action::Converter:
        QVERIFY(dialog.closeByConverter());
        break;
    case Action::ProgramClose:
        dialog.close();
        break;
    case Action::WindowSystem:
        closeFromWindowSystem(dialog);
        break;
    case Action::ApplicationWide:
        QApplication::closeAllWindows();
        break;
    case Action::Cancel:
        QTest::mouseClick(child<QPushButton>(dialog, "btnClose"), Qt::LeftButton);
        break;
    case Action::Esc:
        QTest::keyClick(&dialog, Qt::Key_Escape);
        break;
    }

    QCOMPARE(stopped.count(), stops);
    QCOMPARE(closeClicked.count(), closeClicks);
    QCOMPARE(closed.count(), closes);
    // A refused close leaves the dialog shown, so visibility must be the opposite of whether it
    // closed.
    QCOMPARE(dialog.isVisible(), closes == 0);
    // finished must stay at 0 even when the dialog closes through Esc or Cancel.
    QCOMPARE(finished.count(), 0);
    // A refused close keeps the page and the buttons as they were.
    const bool onProgressPage = page == Page::Progress;
    QCOMPARE(child<QStackedWidget>(dialog, "stackedWidget")->currentIndex(), onProgressPage ? 0 : 1);
    if (onProgressPage && closes == 0) {
        QVERIFY(child<QPushButton>(dialog, "btnPause")->isVisible());
        QVERIFY(child<QPushButton>(dialog, "btnStop")->isVisible());
    }
}

void TestConverterDialog::errorPageGrowsWithTheList()
{
    ConverterDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    // Twenty names; the first stands on the message's first line, and its markup would turn
    // an automatic label into rich text that folds the list onto one line.
    QString message = QStringLiteral("There was a problem converting the following files: ");
    for (int i = 1; i <= 20; ++i)
        message += (i == 1 ? QStringLiteral("<b>rec_%1</b>.kzmeet") : QStringLiteral("rec_%1.kzmeet")).arg(i)
            + QLatin1Char('\n');
    // Makes sure the message really looks like rich text, so the PlainText check at the end shows
    // that the label does not guess the format.
    QVERIFY(Qt::mightBeRichText(message));

    dialog.showError(message);

    auto* stack = child<QStackedWidget>(dialog, "stackedWidget");
    QCOMPARE(stack->currentWidget(), child<QWidget>(dialog, "pageError"));
    auto* text = child<QLabel>(dialog, "lblErrorMsg");
    QCOMPARE(text->text(), message);
    QVERIFY(child<QPushButton>(dialog, "btnClose")->isVisible());
    QVERIFY(child<QLabel>(dialog, "lblIcon")->isVisible());

    // Width stays fixed at 500, while the height is fixed again at the size hint the longer
    // message gives.
    QCOMPARE(dialog.width(), 500);
    QCOMPARE(dialog.minimumWidth(), 500);
    QCOMPARE(dialog.maximumWidth(), 500);
    QCOMPARE(dialog.height(), dialog.sizeHint().height());
    QCOMPARE(dialog.minimumHeight(), dialog.height());
    QCOMPARE(dialog.maximumHeight(), dialog.height());
    // Every name on a line of its own: the label is at least twenty lines high.
    const int lineHeight = QFontMetrics(text->font()).lineSpacing();
    QVERIFY2(text->height() >= 20 * lineHeight,
             qPrintable(QStringLiteral("label %1 px, line %2 px").arg(text->height()).arg(lineHeight)));
    QVERIFY(dialog.height() > 150);
    QCOMPARE(text->textFormat(), Qt::PlainText);
}

// The error page's title stands in full in the room the layout gives it beside the icon.
void TestConverterDialog::errorTitleShowsInFull()
{
    ConverterDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.showError(QStringLiteral("There was a problem converting the following files: rec_1.kzmeet\n"));

    auto* title = child<QLabel>(dialog, "lblErrorTitle");
    QVERIFY(title->isVisible());
    const QRect room = title->contentsRect();
    // Alignment and word wrap are combined as the label uses them to lay out its text, so the
    // measured box matches what is drawn.
    const int flags = int(title->alignment()) | (title->wordWrap() ? int(Qt::TextWordWrap) : 0);
    // Measured inside the room the label has; when the text needs more width or height than that,
    // the returned rectangle reaches past it and the contains check fails.
    const QRect needed = QFontMetrics(title->font()).boundingRect(room, flags, title->text());
    QVERIFY2(room.contains(needed),
             qPrintable(QStringLiteral("%1 needs %2x%3 px, has %4x%5 px")
                            .arg(title->font().family(), QString::number(needed.width()),
                                 QString::number(needed.height()), QString::number(room.width()),
                                 QString::number(room.height()))));
    // Beside the icon, not over it.
    QVERIFY(title->geometry().left() > child<QLabel>(dialog, "lblIcon")->geometry().right());
    QCOMPARE(dialog.width(), 500);
}

void TestConverterDialog::keyboardFocusFollowsTheToggle_data()
{
    QTest::addColumn<int>("key");

    // Space, Return and Enter are all checked, since each must press the focused toggle without
    // making Stop the default button.
    QTest::newRow("Space") << int(Qt::Key_Space);
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Enter") << int(Qt::Key_Enter);
}

// Pause and Resume pressed from the keyboard hand the focus to each other, so pressing the
// same key again toggles back and never reaches Stop.
void TestConverterDialog::keyboardFocusFollowsTheToggle()
{
    QFETCH(int, key);

    ConverterDialog dialog;
    QStringList presses;
    connect(&dialog, &ConverterDialog::pauseClicked, &dialog, [&] { presses << QStringLiteral("Pause"); });
    connect(&dialog, &ConverterDialog::resumeClicked, &dialog, [&] { presses << QStringLiteral("Resume"); });
    connect(&dialog, &ConverterDialog::stopClicked, &dialog, [&] { presses << QStringLiteral("Stop"); });
    dialog.show();
    // Activation is needed before focusWidget reports anything; the wait makes sure the window has
    // the keyboard.
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto* pause = child<QPushButton>(dialog, "btnPause");
    auto* resume = child<QPushButton>(dialog, "btnResume");
    auto* stop = child<QPushButton>(dialog, "btnStop");
    QCOMPARE(QApplication::focusWidget(), pause);
    QVERIFY(!stop->isDefault());

    // Focus expected after each of three presses: Pause hands it to Resume, Resume back to Pause,
    // then Pause to Resume again.
    const QList<QPushButton*> focusAfter{resume, pause, resume};
    for (QPushButton* expected : focusAfter) {
        QWidget* focused = QApplication::focusWidget();
        QVERIFY(focused);
        QTest::keyClick(focused, Qt::Key(key));
        QCOMPARE(QApplication::focusWidget(), expected);
        QVERIFY(expected->isVisible());
        QVERIFY(!stop->isDefault());
    }
    QCOMPARE(presses, QStringList({QStringLiteral("Pause"), QStringLiteral("Resume"), QStringLiteral("Pause")}));

    // Reached with Tab, Stop has the focus but does not become the button Enter presses.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // Tab from Pause moves to Stop, so Stop is the next button in the focus chain while Resume is
    // hidden.
    QCOMPARE(QApplication::focusWidget(), stop);
    QVERIFY(!stop->isDefault());
}

// An application-wide quit while the progress page shows does not end the event loop: it
// becomes a Stop, and the loop ends only once the converter has closed the dialog.
void TestConverterDialog::quitWhileRunningBecomesStop()
{
    ConverterDialog dialog;
    QStringList events;
    connect(&dialog, &ConverterDialog::stopClicked, &dialog, [&] {
        events << QStringLiteral("stop");
        // The converter ends the run once its threads are done: later, from the event loop.
        QTimer::singleShot(0, &dialog, [&] {
            events << QStringLiteral("converter closes");
            dialog.closeByConverter();
        });
    });
    connect(&dialog, &ConverterDialog::closed, &dialog, [&] {
        events << QStringLiteral("closed");
        // Quitting on closed ends exec with 0 only after the dialog has really closed.
        QCoreApplication::quit();
    });
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    // Posted before the loop starts; a quit that went through would end exec at once, and events
    // would never get past "quit".
    QTimer::singleShot(0, &dialog, [&] {
        events << QStringLiteral("quit");
        QCoreApplication::quit();
    });
    QTimer hangGuard;
    hangGuard.setSingleShot(true);
    // Exits with 1 after a minute, so a run that never closes fails the comparison below instead
    // of hanging.
    connect(&hangGuard, &QTimer::timeout, &dialog, [&] {
        events << QStringLiteral("hang guard");
        QCoreApplication::exit(1);
    });
    hangGuard.start(60000);

    QCOMPARE(QApplication::exec(), 0);
    // The order shows the quit turned into a Stop and the loop ended only after the converter's
    // close.
    QCOMPARE(events, QStringList({QStringLiteral("quit"), QStringLiteral("stop"),
                                  QStringLiteral("converter closes"), QStringLiteral("closed")}));
    QVERIFY(!dialog.isVisible());
}

// QTEST_MAIN makes a QApplication here, because the tests build and show widgets.
QTEST_MAIN(TestConverterDialog)
#include "tst_converterdialog.moc"
