// The report end to end: the real window, headless, posts to a real HTTP server
// on 127.0.0.1 that parses the multipart form with Python's email parser.
#include "mainwindow.h"
#include "reportwindow.h"
#include "messageboxanswerer.h"
#include "processmemory.h"
#include "reportserver.h"
#include "testfiles.h"
#include "testhome.h"
#include "testreportserver.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProcess>
#include <QPushButton>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

#include <sys/stat.h>

namespace {

// Upper bound for every QTRY wait and for the openssl run, so a window or server that never
// reaches the expected state fails its check after 60 seconds rather than blocking the whole run.
constexpr int kHangGuardMs = 60000;
// Growth of resident memory that no answer of a server may cause.
constexpr qint64 kMemoryGuardKiB = 300 * 1024;
// Label text that marks a finished upload; inSentLayout and the waits for success compare the
// label against it.
const QString kSentText = QStringLiteral("Crash report sent successfully.");
// Prompt of the editable form; inFormLayout requires the label to read exactly this.
const QString kFormText = QStringLiteral("Your email address (optional):");
// Default app_info, set by init before every test: six '|'-separated fields, of which
// uploadEndToEnd expects Quorix, 5.2.1, 4711, r9f8e and release as name, version, build, revision
// and type, with the sixth field absent from the document.
const QString kFiveFields = QStringLiteral("Quorix | 5.2.1 | 4711 | r9f8e | release | sixth is ignored");

// Builds one header as the test server's manifest lists it, a two-element array [name, value], so
// whole header lists of a part can be compared with a single QCOMPARE.
QJsonArray header(const char* name, const QString& value)
{
    return QJsonArray{QString::fromLatin1(name), value};
}

} // namespace

// Each private slot is a QtTest test function run against the real report window; a slot ending in
// _data supplies the rows for the slot of the same name, and init runs before each function and
// each row.
class TestUpload : public ReportWindowTest
{
    Q_OBJECT

private slots:
    // Gives every test and every data row the same start: no client settings, no report server, a
    // fresh temporary root with a client config folder, and app_info set to kFiveFields.
    void init();

    void uploadEndToEnd_data();
    void uploadEndToEnd();
    void refusedBeforeUpload_data();
    void refusedBeforeUpload();
    void serverErrorShowsBoxThenForm();
    void cancelAgainstStalledServer();
    void foreignReplyChangesNothing();
    void untrustedCertificateIsRefused();
    void redirectFollowsTheSameRule_data();
    void redirectFollowsTheSameRule();
    void serverAnswers_data();
    void serverAnswers();
    void cancelAtARedirectHop();
    void cancelEndsTheConnection_data();
    void cancelEndsTheConnection();
    void answerBeforeTheWholeForm();
    void filesChangedBetweenHops_data();
    void filesChangedBetweenHops();
    void closeDuringUploadRestartsClient();

private:
    // Writes minidumps/<id>.dmp under the config folder and keeps its bytes in m_dump, which is
    // the reference for the data part a server receives.
    bool makeDump(const QString& id, qint64 size = 300000);
    // Starts `server`, makes it the report server, writes the minidump `id`
    // and shows its window.
    bool serveAndOpen(TestReportServer& server, TestReportServer::Mode mode, const QString& id,
                      const QString& certificate = QString(), const QString& key = QString());
    // True only when the window shows the editable form: Send and email visible, progress bar
    // hidden, the form prompt in the label, and the close button reading "Close". Failed and
    // cancelled uploads must end here.
    bool inFormLayout() const;
    // True when the label reads kSentText, Send and the progress bar are hidden and the close
    // button reads "Close"; the serverAnswers and answerBeforeTheWholeForm tests use it to detect
    // that an upload was reported as successful.
    bool inSentLayout() const;
    // Looks for QNetworkReply objects among the window's children; an empty result is how the
    // tests confirm that no reply is left over after success, failure or cancel.
    bool replyInFlight() const { return !m_window->findChildren<QNetworkReply*>().isEmpty(); }

    // Config folder made by init under the temporary root; minidumps/, minidumps/logs/ and
    // quorix.log all live beneath it.
    QString m_configDir;
    // Bytes of the minidump most recently written by makeDump; every data-part comparison uses it.
    QByteArray m_dump;
};

void TestUpload::init()
{
    // Settings and the report server address are cleared first, so nothing a previous test stored
    // can reach this one.
    clearClientSettings();
    clearReportServer();
    // Replacing the pointer destroys the previous temporary directory, so files from earlier tests
    // are gone before the new folder is made.
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_configDir = makeClientConfigFolder(m_root->path());
    QVERIFY(!m_configDir.isEmpty());
    // Every test starts with a valid five-field app_info; tests that need another value overwrite
    // or clear it.
    setClientSetting(QStringLiteral("app_info"), kFiveFields);
}

bool TestUpload::makeDump(const QString& id, qint64 size)
{
    // Pattern bytes followed by CR, LF and a line that looks like a multipart boundary, so the
    // data part must come through byte for byte even when the dump's content resembles form
    // syntax. With the default size the file holds 300000 bytes plus that tail.
    m_dump = patternBytes(size, 42) + QByteArray("\r\n--boundary-like\r\n\r\n\n\r");
    // An id containing "../" lands outside minidumps/; refusedBeforeUpload relies on this to place
    // a real file where the window must not look.
    return writeFile(m_configDir + QStringLiteral("/minidumps/") + id + QStringLiteral(".dmp"), m_dump);
}

bool TestUpload::serveAndOpen(TestReportServer& server, TestReportServer::Mode mode, const QString& id,
                              const QString& certificate, const QString& key)
{
    // When the server fails to start nothing else is done; callers print server.errors() in their
    // failure message.
    if (!server.start(mode, certificate, key))
        return false;
    // The window then finds this server as the report server; makeDump and openWindow run only
    // when the previous step succeeded.
    setReportServer(server.address());
    return makeDump(id) && openWindow(id);
}

bool TestUpload::inFormLayout() const
{
    // All four conditions together separate the form from the sending layout, which hides Send and
    // shows "Cancel", and from the sent layout, which shows kSentText.
    return !widget<QPushButton>("btnSend")->isHidden() && !widget<QLineEdit>("txtEmail")->isHidden()
        && widget<QProgressBar>("progressBar")->isHidden()
        && widget<QLabel>("lblMessage")->text() == kFormText
        && widget<QPushButton>("btnClose")->text() == QStringLiteral("Close");
}

bool TestUpload::inSentLayout() const
{
    // The sent layout also keeps Send and the progress bar hidden, which tells it apart from a
    // form whose label was merely changed.
    return widget<QLabel>("lblMessage")->text() == kSentText && widget<QProgressBar>("progressBar")->isHidden()
        && widget<QPushButton>("btnSend")->isHidden() && widget<QPushButton>("btnClose")->text() == QStringLiteral("Close");
}

void TestUpload::uploadEndToEnd_data()
{
    // Each row sets app_info, a stored edition and the typed mail and comment, then states what
    // the information document and the form must contain.
    QTest::addColumn<QString>("appInfo");
    QTest::addColumn<QString>("revision");
    QTest::addColumn<QString>("mail");
    // An invalid QVariant means the edition setting is not written at all.
    QTest::addColumn<QVariant>("edition"); // invalid: absent
    // An empty string means the document must have no edition key; otherwise it is the exact
    // string expected.
    QTest::addColumn<QString>("expectedEdition"); // empty: member absent
    QTest::addColumn<bool>("withLog");
    QTest::addColumn<QString>("comment");
    // The comment arrives base64-encoded; this column holds the Latin-1 bytes that the base64 must
    // decode to.
    QTest::addColumn<QByteArray>("expectedCommentLatin1");

    // Leading and trailing spaces are part of the expected mail, since the document's mail is
    // compared with this exact string.
    const QString typed = QStringLiteral(" tester@example.invalid ");
    // 'ö' exists in Latin-1 and becomes byte 0xf6, '✓' does not and becomes '?'; the comment is
    // checked through those Latin-1 bytes.
    QTest::newRow("edition absent, a log, non-Latin-1 comment")
        << kFiveFields << QStringLiteral("r9f8e") << typed << QVariant() << QString() << true
        << QStringLiteral("Crashed on \u00f6pen \u2713") << QByteArray("Crashed on \xf6pen ?");
    // A stored edition of 100 still gives no edition key, and an empty mail is sent as an empty
    // "mail" member rather than left out.
    QTest::newRow("edition 100, no log, empty comment and mail")
        << kFiveFields << QStringLiteral("r9f8e") << QString() << QVariant(100) << QString() << false << QString()
        << QByteArray();
    // An empty fourth field gives an empty revision, and edition 7 appears in the document as the
    // string "7".
    QTest::newRow("edition 7, empty field in app_info")
        << QStringLiteral("Quorix | 5.2.1 | 4711 |  | release") << QString() << typed << QVariant(7)
        << QStringLiteral("7") << true << QStringLiteral("line 1\nline 2") << QByteArray("line 1\nline 2");
    // A non-numeric edition is expected as "0" in the document.
    QTest::newRow("edition not a number")
        << kFiveFields << QStringLiteral("r9f8e") << typed << QVariant(QStringLiteral("gold")) << QStringLiteral("0")
        << true << QStringLiteral("x") << QByteArray("x");
}

void TestUpload::uploadEndToEnd()
{
    QFETCH(QString, appInfo);
    QFETCH(QString, revision);
    QFETCH(QString, mail);
    QFETCH(QVariant, edition);
    QFETCH(QString, expectedEdition);
    QFETCH(bool, withLog);
    QFETCH(QString, comment);
    QFETCH(QByteArray, expectedCommentLatin1);

    setClientSetting(QStringLiteral("app_info"), appInfo);
    const QString license = QStringLiteral("LIC-\u00c4-\u00fc-\u65e5\u672c");
    setClientSetting(QStringLiteral("korvane_license"), license);
    setClientSetting(QStringLiteral("korvane_version"), QStringLiteral("3.1"));
    // An invalid edition leaves the setting unset, which is how the "edition absent" row is
    // produced.
    if (edition.isValid())
        setClientSetting(QStringLiteral("edition"), edition);
    // A 150000-byte log; the zip part must contain only its last kLogCopyLimit bytes.
    const QByteArray log = patternBytes(150000, 9);
    if (withLog)
        QVERIFY(writeFile(m_configDir + QStringLiteral("/quorix.log"), log));

    TestReportServer server;
    const QString id = QStringLiteral("3f2a9c1e-77b0_4d1a");
    QVERIFY2(serveAndOpen(server, TestReportServer::Mode::Ok, id), qPrintable(server.errors()));
    // Before Send the window must show the plain form.
    QVERIFY(inFormLayout());

    // Records every message box shown; the test reads them through boxes(), and a successful
    // upload must show none.
    MessageBoxAnswerer answerer;
    widget<QLineEdit>("txtEmail")->setText(mail);
    widget<QPlainTextEdit>("txtComment")->setPlainText(comment);
    widget<QPushButton>("btnSend")->click();
    // Send switches to the sending layout before anything comes back.
    QCOMPARE(widget<QLabel>("lblMessage")->text(), QStringLiteral("Sending crash report, please wait..."));
    QCOMPARE(widget<QPushButton>("btnClose")->text(), QStringLiteral("Cancel"));
    // Saved so that the sent layout can be checked for the same window size.
    const QSize sendingSize = m_window->size();

    // Waits for the server to finish the request before waiting for the label, so a hang is
    // reported at whichever side stalled.
    QTRY_COMPARE_WITH_TIMEOUT(server.requestsDone(), 1, kHangGuardMs);
    QTRY_COMPARE_WITH_TIMEOUT(widget<QLabel>("lblMessage")->text(), kSentText, kHangGuardMs);
    QVERIFY(answerer.boxes().isEmpty());

    // The sent layout: the sending layout without its progress bar, same size.
    QVERIFY(widget<QProgressBar>("progressBar")->isHidden());
    // Each widget name doubles as the failure message, so a failing loop names the widget that
    // stayed visible.
    for (const char* hidden : {"lblNotes", "btnSend", "txtEmail", "txtComment", "lblComment"})
        QVERIFY2(widget<QWidget>(hidden)->isHidden(), hidden);
    QVERIFY(!widget<QWidget>("chkRestart")->isHidden());
    QCOMPARE(m_window->size(), sendingSize);
    QVERIFY(!replyInFlight());
    QCOMPARE(widget<QPushButton>("btnClose")->text(), QStringLiteral("Close"));
    QVERIFY(widget<QPushButton>("btnClose")->isEnabled());
    // The sent message is expected centred in the label.
    QCOMPARE(widget<QLabel>("lblMessage")->alignment(), Qt::AlignCenter);

    // The request as the server parsed it.
    const QJsonObject request = server.manifest(1);
    QCOMPARE(request.value("method").toString(), QStringLiteral("POST"));
    QCOMPARE(request.value("path").toString(), QStringLiteral("/dumps.json"));
    QVERIFY2(request.value("content_type").toString().startsWith(QStringLiteral("multipart/form-data; boundary=")),
             qPrintable(request.value("content_type").toString()));
    QVERIFY(request.value("is_multipart").toBool());
    QCOMPARE(request.value("defects").toArray().size(), 0);

    const QJsonArray parts = request.value("parts").toArray();
    // info and data always, plus the zip part only when a log was written.
    QCOMPARE(parts.size(), withLog ? 3 : 2);
    const QJsonObject info = parts.at(0).toObject();
    const QJsonObject data = parts.at(1).toObject();
    // The info part carries only a Content-Disposition header, with no filename and no
    // Content-Type.
    QCOMPARE(info.value("headers").toArray(),
             QJsonArray{header("Content-Disposition", QStringLiteral("form-data; name=\"info\""))});
    // The data part's filename is the minidump id plus ".dmp", after its Content-Type header.
    QCOMPARE(data.value("headers").toArray(),
             (QJsonArray{header("Content-Type", QStringLiteral("application/octet-stream")),
                         header("Content-Disposition",
                                QStringLiteral("form-data; name=\"data\"; filename=\"%1.dmp\"").arg(id))}));
    QCOMPARE(TestReportServer::partBody(data), m_dump);

    if (withLog) {
        const QJsonObject zip = parts.at(2).toObject();
        QCOMPARE(zip.value("headers").toArray(),
                 (QJsonArray{header("Content-Type", QStringLiteral("application/octet-stream")),
                             header("Content-Disposition", QStringLiteral("form-data; name=\"zip\"; filename=\"logs.zip\""))}));
        // The zip body is written to disk so that zipEntries can list it; it must hold exactly one
        // entry, quorix.log.
        const QString zipCopy = m_root->path() + QStringLiteral("/received.zip");
        QVERIFY(writeFile(zipCopy, TestReportServer::partBody(zip)));
        const auto entries = zipEntries(zipCopy);
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.at(0).first, QStringLiteral("quorix.log"));
        QCOMPARE(entries.at(0).second, log.right(kLogCopyLimit));
    }

    // The information document: pure ASCII, keys in order, values as stored.
    const QByteArray infoText = TestReportServer::partBody(info);
    // No byte may be a control character or above 0x7e, so the document has no line breaks and
    // every non-ASCII character is escaped.
    for (const char c : infoText)
        QVERIFY2(uchar(c) >= 0x20 && uchar(c) < 0x7f, "the document must be printable ASCII");
    // The exact spacing "{ \"key\" : value, ..." and the first two keys are part of what the
    // server receives.
    QVERIFY(infoText.startsWith("{ \"build\" : \"4711\", \"comment\" : "));
    QVERIFY(infoText.contains("\"korvane_license\" : \"LIC-\\u00c4-\\u00fc-\\u65e5\\u672c\""));
    // The revision is built from the row, so the empty-revision row expects "revision" : "" in
    // this tail.
    QVERIFY(infoText.endsWith(", \"os\" : { \"name\" : \"OSX\" }, \"revision\" : \"" + revision.toLatin1()
                              + "\", \"type\" : \"release\", \"version\" : \"5.2.1\" }"));

    QJsonParseError parseError;
    const QJsonObject document = QJsonDocument::fromJson(infoText, &parseError).object();
    QCOMPARE(parseError.error, QJsonParseError::NoError);
    // Expected keys in alphabetical order; edition, when expected, belongs at index 2, between
    // comment and korvane_license.
    QStringList expectedKeys = {"build", "comment", "korvane_license", "korvane_version", "kvproxy_api_version",
                                "mail", "name", "os", "revision", "type", "version"};
    if (!expectedEdition.isEmpty())
        expectedKeys.insert(2, QStringLiteral("edition"));
    // QJsonObject::keys() returns its keys sorted, so this comparison checks the set of keys;
    // their order in the raw text is checked by the loop below.
    QCOMPARE(document.keys(), expectedKeys);
    // Each key's "\"key\" : " position in the raw text must come after the previous one; for
    // example "build" sits right after "{ " and "comment" follows it.
    int lastPosition = -1;
    for (const QString& key : expectedKeys) {
        const int position = int(infoText.indexOf("\"" + key.toLatin1() + "\" : "));
        QVERIFY2(position > lastPosition, qPrintable(key));
        lastPosition = position;
    }
    QCOMPARE(document.value("name").toString(), QStringLiteral("Quorix"));
    QCOMPARE(document.value("version").toString(), QStringLiteral("5.2.1"));
    QCOMPARE(document.value("build").toString(), QStringLiteral("4711"));
    QCOMPARE(document.value("revision").toString(), revision);
    QCOMPARE(document.value("type").toString(), QStringLiteral("release"));
    QVERIFY(document.contains(QStringLiteral("mail")));
    QCOMPARE(document.value("mail").toString(), mail);
    QCOMPARE(document.value("korvane_license").toString(), license);
    QCOMPARE(document.value("korvane_version").toString(), QStringLiteral("3.1"));
    // The key must exist with an empty string value, since it is listed in expectedKeys.
    QCOMPARE(document.value("kvproxy_api_version").toString(), QString());
    QCOMPARE(document.value("os").toObject(), (QJsonObject{{"name", "OSX"}}));
    QCOMPARE(document.value("edition").toString(), expectedEdition);
    // The comment is base64 of the Latin-1 bytes: "x" becomes "eA==", and both the decoded bytes
    // and the exact encoded text are checked.
    QCOMPARE(QByteArray::fromBase64(document.value("comment").toString().toLatin1()), expectedCommentLatin1);
    QCOMPARE(document.value("comment").toString(), QString::fromLatin1(expectedCommentLatin1.toBase64()));

    // After the upload the one button closes the window.
    widget<QPushButton>("btnClose")->click();
    // After a sent report the single button closes the window instead of cancelling.
    QVERIFY(!m_window->isVisible());
}

void TestUpload::refusedBeforeUpload_data()
{
    QTest::addColumn<QString>("appInfo");
    QTest::addColumn<QString>("dumpId");
    // "none" writes nothing at the dump path; the other kinds put a file, a FIFO or a folder
    // there.
    QTest::addColumn<QString>("dumpKind"); // "file", "none", "fifo" or "folder"
    // A non-empty value replaces the test server's address as the report server.
    QTest::addColumn<QString>("serverOverride"); // empty: the test's server
    QTest::addColumn<QString>("expectedText");
    // The rows expect logs copied into minidumps/logs and zipped only when app_info and the
    // address pass and just the minidump is refused.
    QTest::addColumn<bool>("logsCopied");

    const QString file = QStringLiteral("file");
    // Four fields are fewer than app_info must have.
    QTest::newRow("app_info with four fields")
        << QStringLiteral("Quorix | 5.2.1 | 4711 | r9f8e") << QStringLiteral("d1") << file << QString()
        << QStringLiteral("Missing application information.") << false;
    // The empty string means app_info is removed from the settings, not set to empty.
    QTest::newRow("app_info absent") << QString() << QStringLiteral("d1") << file << QString()
                                     << QStringLiteral("Missing application information.") << false;
    QTest::newRow("minidump missing") << kFiveFields << QStringLiteral("d2") << QStringLiteral("none") << QString()
                                      << QStringLiteral("Could not open crash report file.") << true;
    // Only a regular file is a minidump: opening a FIFO would block the window.
    QTest::newRow("minidump is a FIFO") << kFiveFields << QStringLiteral("d2") << QStringLiteral("fifo") << QString()
                                        << QStringLiteral("Could not open crash report file.") << true;
    QTest::newRow("minidump is a folder") << kFiveFields << QStringLiteral("d2") << QStringLiteral("folder")
                                          << QString() << QStringLiteral("Could not open crash report file.") << true;
    // makeDump writes this file to the config folder itself, so a real regular file exists outside
    // minidumps/ and the refusal must come from the path leaving the folder.
    QTest::newRow("id that leaves the minidumps folder")
        << kFiveFields << QStringLiteral("../d3") << file << QString()
        << QStringLiteral("Could not open crash report file.") << true;
    // Plain http is refused for a host other than loopback; the box names the address as given.
    QTest::newRow("plain http to a remote host")
        << kFiveFields << QStringLiteral("d4") << file << QStringLiteral("http://crash-reports.invalid")
        << QStringLiteral("Crash report server address must use https: http://crash-reports.invalid") << false;
}

void TestUpload::refusedBeforeUpload()
{
    QFETCH(QString, appInfo);
    QFETCH(QString, dumpId);
    QFETCH(QString, dumpKind);
    QFETCH(QString, serverOverride);
    QFETCH(QString, expectedText);
    QFETCH(bool, logsCopied);

    // All settings are cleared, then only quorix_config_path is restored to the test folder, so
    // app_info is the one thing missing. The comma operator keeps both calls under the if.
    if (appInfo.isEmpty())
        clearClientSettings(), setClientSetting(QStringLiteral("quorix_config_path"), m_configDir);
    else
        setClientSetting(QStringLiteral("app_info"), appInfo);
    // A log file whose copy under minidumps/logs tells whether the refused Send got as far as
    // copying logs.
    QVERIFY(writeFile(m_configDir + QStringLiteral("/chat.log"), "a chat log"));

    TestReportServer server;
    // The server runs even for the override row, so that a request count of zero shows nothing
    // reached it.
    QVERIFY2(server.start(TestReportServer::Mode::Ok), qPrintable(server.errors()));
    setReportServer(serverOverride.isEmpty() ? server.address() : serverOverride);
    const QString dumpPath = m_configDir + QStringLiteral("/minidumps/") + dumpId + QStringLiteral(".dmp");
    if (dumpKind == QStringLiteral("file"))
        QVERIFY(makeDump(dumpId));
    else if (dumpKind == QStringLiteral("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(dumpPath).constData(), 0600), 0);
    else if (dumpKind == QStringLiteral("folder"))
        QVERIFY(QDir().mkdir(dumpPath));
    QVERIFY(openWindow(dumpId));

    MessageBoxAnswerer answerer;
    widget<QPushButton>("btnSend")->click();

    // Each refusal shows exactly one box, titled "Error", with a warning icon and the window as
    // parent.
    QCOMPARE(answerer.boxes().size(), 1);
    const MessageBoxAnswerer::Box box = answerer.boxes().constFirst();
    QCOMPARE(box.title, QStringLiteral("Error"));
    QCOMPARE(box.text, expectedText);
    QCOMPARE(box.icon, int(QMessageBox::Warning));
    QVERIFY(box.hasParent);

    // Nothing was posted: no reply exists, the window keeps its form.
    QVERIFY(!replyInFlight());
    QVERIFY(inFormLayout());
    // Copy folder, copied log and zip all exist or all not, as the row says.
    QCOMPARE(QFile::exists(m_configDir + QStringLiteral("/minidumps/logs/chat.log")), logsCopied);
    QCOMPARE(QDir(m_configDir + QStringLiteral("/minidumps/logs")).exists(), logsCopied);
    QCOMPARE(QFile::exists(m_configDir + QStringLiteral("/minidumps/logs/logs.zip")), logsCopied);
    // The server saw no request in any row.
    QCOMPARE(server.requestsStarted(), 0);
}

void TestUpload::serverErrorShowsBoxThenForm()
{
    TestReportServer server;
    QVERIFY2(serveAndOpen(server, TestReportServer::Mode::Error, QStringLiteral("d5")), qPrintable(server.errors()));

    MessageBoxAnswerer answerer;
    widget<QPlainTextEdit>("txtComment")->setPlainText(QStringLiteral("kept comment"));
    widget<QPushButton>("btnSend")->click();
    // Right after the click the window has left the form for the sending layout.
    QVERIFY(!inFormLayout());

    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes().size(), 1, kHangGuardMs);
    const MessageBoxAnswerer::Box box = answerer.boxes().constFirst();
    // A server error box differs from the refusal box: title "Crash report", information icon and
    // no parent.
    QCOMPARE(box.title, QStringLiteral("Crash report"));
    QVERIFY2(box.text.startsWith(QStringLiteral("Failed to send crash report: ")), qPrintable(box.text));
    // The network layer's error text must follow the prefix, not an empty string.
    QVERIFY(box.text.size() > int(strlen("Failed to send crash report: ")));
    QCOMPARE(box.icon, int(QMessageBox::Information));
    QVERIFY(!box.hasParent);

    // After the box the form returns, with the typed comment still there.
    QTRY_VERIFY_WITH_TIMEOUT(inFormLayout(), kHangGuardMs);
    QVERIFY(!replyInFlight());
    QVERIFY(m_window->isVisible());
    QCOMPARE(widget<QPlainTextEdit>("txtComment")->toPlainText(), QStringLiteral("kept comment"));
    QCOMPARE(server.requestsDone(), 1);
    // Two parts, since this test writes no log.
    QCOMPARE(server.manifest(1).value("parts").toArray().size(), 2);

    // The box carries the network layer's own error text: the same server
    // answers a plain post to the same address with the same error.
    QNetworkAccessManager reference;
    // A plain post with a fresh manager yields the error text the network layer gives for this
    // server's answer; the box must show that same text after the prefix.
    std::unique_ptr<QNetworkReply> referenceReply(reference.post(
        QNetworkRequest(QUrl(server.address() + QStringLiteral("/dumps.json"))), QByteArray("x")));
    QTRY_VERIFY_WITH_TIMEOUT(referenceReply->isFinished(), kHangGuardMs);
    QCOMPARE(referenceReply->error(), QNetworkReply::InternalServerError);
    QCOMPARE(box.text, QStringLiteral("Failed to send crash report: ") + referenceReply->errorString());
}

void TestUpload::foreignReplyChangesNothing()
{
    // A reply of the window's network manager that is not the upload's own
    // (here a failed GET) is neither reported nor deleted, and the upload in
    // flight stays cancellable.
    TestReportServer stalled;
    QVERIFY2(serveAndOpen(stalled, TestReportServer::Mode::Stall, QStringLiteral("d9")), qPrintable(stalled.errors()));
    TestReportServer other;
    QVERIFY2(other.start(TestReportServer::Mode::Error), qPrintable(other.errors()));

    MessageBoxAnswerer answerer;
    widget<QPushButton>("btnSend")->click();
    // Waits until the upload's request has reached the stalled server, so the foreign reply starts
    // while the upload is in flight.
    QTRY_COMPARE_WITH_TIMEOUT(stalled.requestsStarted(), 1, kHangGuardMs);

    // The window's own network manager, found among its children, so the foreign GET shares it
    // with the upload.
    auto* manager = m_window->findChild<QNetworkAccessManager*>();
    QVERIFY(manager);
    // QPointer becomes null if anything deletes the reply, which is how deletion by the window
    // would show.
    QPointer<QNetworkReply> foreign = manager->get(QNetworkRequest(QUrl(other.address() + QStringLiteral("/x"))));
    QTRY_VERIFY_WITH_TIMEOUT(!foreign || foreign->isFinished(), kHangGuardMs);
    // Runs pending deleteLater calls now, so a deletion scheduled by the window takes effect
    // before the check below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(foreign, "the window deleted a reply that was not its own");
    QVERIFY(foreign->error() != QNetworkReply::NoError);
    QVERIFY(answerer.boxes().isEmpty());
    // The window still shows the sending layout: the foreign failure did not end the upload.
    QCOMPARE(widget<QLabel>("lblMessage")->text(), QStringLiteral("Sending crash report, please wait..."));
    QCOMPARE(widget<QPushButton>("btnClose")->text(), QStringLiteral("Cancel"));
    // The test made this reply, so it deletes it itself.
    delete foreign;

    // Cancel still reaches the real upload and brings back the form without any box.
    widget<QPushButton>("btnClose")->click();
    QTRY_VERIFY_WITH_TIMEOUT(inFormLayout(), kHangGuardMs);
    QVERIFY(m_window->isVisible());
    QVERIFY(answerer.boxes().isEmpty());
}

void TestUpload::cancelAgainstStalledServer()
{
    TestReportServer stalled;
    QVERIFY2(serveAndOpen(stalled, TestReportServer::Mode::Stall, QStringLiteral("d6")), qPrintable(stalled.errors()));

    MessageBoxAnswerer answerer;
    widget<QPushButton>("btnSend")->click();
    // The sending layout appears synchronously on click, before any request arrives.
    QCOMPARE(widget<QPushButton>("btnClose")->text(), QStringLiteral("Cancel"));
    QCOMPARE(widget<QLabel>("lblMessage")->text(), QStringLiteral("Sending crash report, please wait..."));
    QTRY_COMPARE_WITH_TIMEOUT(stalled.requestsStarted(), 1, kHangGuardMs);

    widget<QPushButton>("btnClose")->click();
    QTRY_VERIFY_WITH_TIMEOUT(inFormLayout(), kHangGuardMs);
    // The form may return before the reply is gone, so both are waited for separately.
    QTRY_VERIFY_WITH_TIMEOUT(!replyInFlight(), kHangGuardMs);
    QVERIFY(m_window->isVisible());
    QVERIFY(answerer.boxes().isEmpty());

    // A following Send uploads afresh, with the settings read again.
    TestReportServer server;
    QVERIFY2(server.start(TestReportServer::Mode::Ok), qPrintable(server.errors()));
    setReportServer(server.address());
    setClientSetting(QStringLiteral("korvane_version"), QStringLiteral("read again"));
    widget<QPushButton>("btnSend")->click();
    QTRY_COMPARE_WITH_TIMEOUT(widget<QLabel>("lblMessage")->text(), kSentText, kHangGuardMs);
    QCOMPARE(server.requestsDone(), 1);
    const QJsonArray parts = server.manifest(1).value("parts").toArray();
    // The whole minidump goes again in the new request, not a remainder of the cancelled one.
    QCOMPARE(TestReportServer::partBody(parts.at(1).toObject()), m_dump);
    const QJsonObject document = QJsonDocument::fromJson(TestReportServer::partBody(parts.at(0).toObject())).object();
    QCOMPARE(document.value("korvane_version").toString(), QStringLiteral("read again"));
    QVERIFY(answerer.boxes().isEmpty());
}

void TestUpload::untrustedCertificateIsRefused()
{
    // Certificate checks stay on: a server with a self-signed certificate gets
    // no report.
    if (!QSslSocket::supportsSsl())
        QSKIP("Qt has no TLS backend here");
    // The openssl tool is needed to make the certificate; without it the test is skipped, not
    // failed.
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        QSKIP("needs the openssl tool to make a certificate");
    const QString certificate = m_root->path() + QStringLiteral("/cert.pem");
    const QString key = m_root->path() + QStringLiteral("/key.pem");
    QProcess makeCertificate;
    makeCertificate.start(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                                    "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key,
                                    "-out", certificate});
    QVERIFY(makeCertificate.waitForFinished(kHangGuardMs));
    QCOMPARE(makeCertificate.exitCode(), 0);

    TestReportServer server;
    QVERIFY2(serveAndOpen(server, TestReportServer::Mode::Ok, QStringLiteral("d8"), certificate, key),
             qPrintable(server.errors()));
    // Given a certificate and key, the server listens with https on loopback.
    QVERIFY(server.address().startsWith(QStringLiteral("https://127.0.0.1:")));

    MessageBoxAnswerer answerer;
    widget<QPushButton>("btnSend")->click();
    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes().size(), 1, kHangGuardMs);
    QVERIFY2(answerer.boxes().constFirst().text.startsWith(QStringLiteral("Failed to send crash report: ")),
             qPrintable(answerer.boxes().constFirst().text));
    QTRY_VERIFY_WITH_TIMEOUT(inFormLayout(), kHangGuardMs);
    // The refusal happens during the TLS handshake, so no HTTP request ever reached the server.
    QCOMPARE(server.requestsStarted(), 0);

    // Once the certificate is trusted the same server takes the report (a new
    // window: the network layer keeps the first connection's TLS settings).
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    // A copy of the default TLS configuration that also trusts the new certificate as a CA.
    QSslConfiguration trusting = original;
    trusting.addCaCertificates(certificate);
    QSslConfiguration::setDefaultConfiguration(trusting);
    QVERIFY(openWindow(QStringLiteral("d8")));
    widget<QPushButton>("btnSend")->click();
    // Ends early on either outcome, so a second failure box is seen at once instead of waiting out
    // the timeout.
    QTRY_VERIFY_WITH_TIMEOUT(widget<QLabel>("lblMessage")->text() == kSentText || answerer.boxes().size() > 1,
                             kHangGuardMs);
    // The default configuration is restored before the checks, so a failing check cannot leave it
    // trusting the certificate for the tests that follow.
    QSslConfiguration::setDefaultConfiguration(original);
    // Still only the first box: the trusted attempt showed none.
    QCOMPARE(answerer.boxes().size(), 1);
    QCOMPARE(widget<QLabel>("lblMessage")->text(), kSentText);
    QCOMPARE(server.requestsDone(), 1);
}

void TestUpload::redirectFollowsTheSameRule_data()
{
    // Each row redirects the upload once with the given status to a plain-http address on the
    // target server.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("targetHost");
    QTest::addColumn<QString>("targetRest"); // what follows the port in the Location
    // Whether the window follows the redirect; when true, requestTarget is the path the target
    // must see.
    QTest::addColumn<bool>("followed");
    QTest::addColumn<QString>("requestTarget"); // as the target's request line has it

    const QString path = QStringLiteral("/dumps.json");
    // 0.0.0.0 is no loopback host, yet Linux delivers a connection to it on this
    // machine: the target server would see anything sent there.
    QTest::newRow("307 to plain http on a non-loopback host") << 307 << QStringLiteral("0.0.0.0") << path << false
                                                              << QString();
    QTest::newRow("308 to plain http on a non-loopback host") << 308 << QStringLiteral("0.0.0.0") << path << false
                                                              << QString();
    // Plain http to a loopback host is allowed, so the redirect is followed.
    QTest::newRow("307 to another loopback port") << 307 << QStringLiteral("127.0.0.1") << path << true << path;
    QTest::newRow("308 to another loopback port") << 308 << QStringLiteral("127.0.0.1") << path << true << path;
    // The request target is always a path: "/" when the address has none,
    // with the query, without the fragment.
    QTest::newRow("307 to an address without a path") << 307 << QStringLiteral("127.0.0.1") << QString() << true
                                                       << QStringLiteral("/");
    QTest::newRow("307 to an address without a path, with a query")
        << 307 << QStringLiteral("127.0.0.1") << QStringLiteral("?q=1") << true << QStringLiteral("/?q=1");
    // The query is kept as written, %20 included, and the fragment never reaches the server.
    QTest::newRow("308 to an address without a path, with a query and a fragment")
        << 308 << QStringLiteral("127.0.0.1") << QStringLiteral("?a=1&b=%20#frag") << true
        << QStringLiteral("/?a=1&b=%20");
}

void TestUpload::redirectFollowsTheSameRule()
{
    QFETCH(int, status);
    QFETCH(QString, targetHost);
    QFETCH(QString, targetRest);
    QFETCH(bool, followed);
    QFETCH(QString, requestTarget);

    TestReportServer target;
    QVERIFY2(target.start(TestReportServer::Mode::Ok), qPrintable(target.errors()));
    const QString location = QStringLiteral("http://%1:%2").arg(targetHost).arg(target.port()) + targetRest;
    TestReportServer redirecting;
    QVERIFY2(redirecting.startRedirecting(status, location), qPrintable(redirecting.errors()));
    setReportServer(redirecting.address());
    QVERIFY(makeDump(QStringLiteral("r1")));
    QVERIFY(openWindow(QStringLiteral("r1")));

    MessageBoxAnswerer answerer;
    widget<QPushButton>("btnSend")->click();
    // The redirecting server must have answered before either outcome is checked.
    QTRY_COMPARE_WITH_TIMEOUT(redirecting.requestsDone(), 1, kHangGuardMs);

    if (followed) {
        // The whole form goes again, to the target.
        QTRY_COMPARE_WITH_TIMEOUT(widget<QLabel>("lblMessage")->text(), kSentText, kHangGuardMs);
        QVERIFY(answerer.boxes().isEmpty());
        QCOMPARE(target.requestsDone(), 1);
        const QJsonObject request = target.manifest(1);
        QCOMPARE(request.value("path").toString(), requestTarget);
        const QJsonArray parts = request.value("parts").toArray();
        QCOMPARE(parts.size(), 2);
        QCOMPARE(TestReportServer::partBody(parts.at(1).toObject()), m_dump);
        return;
    }

    // Not followed: one warning box naming the refused address, then the form.
    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes().size(), 1, kHangGuardMs);
    const MessageBoxAnswerer::Box box = answerer.boxes().constFirst();
    QCOMPARE(box.title, QStringLiteral("Error"));
    QCOMPARE(box.text,
             QStringLiteral("Crash report server redirects to an address that does not use https: ") + location);
    QCOMPARE(box.icon, int(QMessageBox::Warning));
    QVERIFY(box.hasParent);
    QTRY_VERIFY_WITH_TIMEOUT(inFormLayout(), kHangGuardMs);
    QTRY_VERIFY_WITH_TIMEOUT(!replyInFlight(), kHangGuardMs);
    // No connection was even made to the target.
    QCOMPARE(target.connectionsAccepted(), 0);

    // The address does reach the target server: a plain post to it arrives there.
    QNetworkAccessManager reference;
    // A plain client reaches the target through the refused address, so the zero connections above
    // come from the refusal, not from the address being unreachable.
    std::unique_ptr<QNetworkReply> referenceReply(reference.post(QNetworkRequest(QUrl(location)), QByteArray("x")));
    QTRY_VERIFY_WITH_TIMEOUT(referenceReply->isFinished(), kHangGuardMs);
    QCOMPARE(referenceReply->error(), QNetworkReply::NoError);
    QTRY_COMPARE_WITH_TIMEOUT(target.requestsDone(), 1, kHangGuardMs);
    QCOMPARE(target.connectionsAccepted(), 1);
    QCOMPARE(redirecting.requestsDone(), 1);
}

namespace {

// One listener of a chain: what it answers, and for a redirect where it points.
struct ListenerAnswer
{
    // Selects which start method serverAnswers calls for this listener.
    QString kind; // "status", "early", "body", "interim", "redirect", "raw" or "close"
    // Final status to answer with, or the redirect's status.
    int status = 0;
    // Picks the Location through redirectLocation; "none" and any unknown word give no Location.
    QString target; // "next", "refused" (the next listener by 0.0.0.0), "self", "none", "longnext", "longrefused"
    // Length of the body after the head; -1 means the body never ends.
    qint64 bodyBytes = 0; // "body": -1 without end
    // Interim statuses sent, in order, before the final one.
    QList<int> interim;
    QByteArray raw; // "raw": the answer's bytes
    // 1 sends one byte at a time.
    int bytesPerSend = 0; // "raw": 0 sends it whole
    // The listener answers and closes with this many bytes of the form still unread.
    qint64 unreadBytes = 0; // "close": bytes of the form left unread
    // Delay between the listener ending its side and closing the connection.
    double closeAfterSeconds = 0; // "close"
};

// Fills kind, status and target; every other field keeps its default.
ListenerAnswer answerOf(const QString& kind, int status, const QString& target = QString())
{
    ListenerAnswer answer;
    answer.kind = kind;
    answer.status = status;
    answer.target = target;
    return answer;
}

// Parses one listener description. "trickled <bytes>" keeps everything after the first space as
// bytes, with bytesPerSend 1; "close 125000 0.1" gives status 200, 125000 unread bytes and 0.1 s;
// "64MiB 200" gives a body of 67108864 bytes; "interim 100,102,103 200" gives three interim
// statuses before 200; "200" is a plain status; "307 next" is a redirect.
ListenerAnswer parseAnswer(const QString& text)
{
    const QStringList words = text.split(QLatin1Char(' '));
    if (words.at(0) == QStringLiteral("raw") || words.at(0) == QStringLiteral("trickled")) {
        ListenerAnswer answer = answerOf(QStringLiteral("raw"), 0);
        // Taken with mid, not from the split words, so spaces and line ends inside the raw bytes
        // survive.
        answer.raw = text.mid(words.at(0).size() + 1).toLatin1();
        answer.bytesPerSend = words.at(0) == QStringLiteral("raw") ? 0 : 1;
        return answer;
    }
    if (words.at(0) == QStringLiteral("close")) {
        ListenerAnswer answer = answerOf(QStringLiteral("close"), 200);
        answer.unreadBytes = words.at(1).toLongLong();
        answer.closeAfterSeconds = words.at(2).toDouble();
        return answer;
    }
    if (words.at(0) == QStringLiteral("early"))
        return answerOf(words.at(0), words.at(1).toInt());
    if (words.at(0) == QStringLiteral("endless") || words.at(0) == QStringLiteral("64MiB")) {
        // words.value(2) is empty when there is no third word, so "endless 200" has no target
        // while "endless 307 next" does.
        ListenerAnswer answer = answerOf(QStringLiteral("body"), words.at(1).toInt(), words.value(2));
        answer.bodyBytes = words.at(0) == QStringLiteral("endless") ? -1 : 64 * 1024 * 1024;
        return answer;
    }
    if (words.at(0) == QStringLiteral("interim")) {
        ListenerAnswer answer = answerOf(QStringLiteral("interim"), words.at(2).toInt());
        for (const QString& status : words.at(1).split(QLatin1Char(',')))
            answer.interim << status.toInt();
        return answer;
    }
    // A single word is a plain final status.
    if (words.size() == 1)
        return answerOf(QStringLiteral("status"), words.at(0).toInt());
    return answerOf(QStringLiteral("redirect"), words.at(0).toInt(), words.at(1));
}

// A Location of over 60 KiB: to the next listener (within the request line
// that the listener takes), or by 0.0.0.0 (64 KiB of query).
QString longLocation(const QString& host, quint16 port)
{
    // 65536 characters of query for the refused host against 60000 for the followed one.
    const bool refused = host == QStringLiteral("0.0.0.0");
    return QStringLiteral("http://%1:%2/dumps.json?q=").arg(host).arg(port)
        + QString(refused ? 65536 : 60000, QLatin1Char('q'));
}

// "next" points at the following listener on loopback, "self" is a relative path on the same
// listener, and the long forms use longLocation; an unknown target such as "none" gives an empty
// Location.
QString redirectLocation(const QString& target, quint16 nextPort)
{
    if (target == QStringLiteral("next"))
        return QStringLiteral("http://127.0.0.1:%1/dumps.json").arg(nextPort);
    // Refused by the address rule before any connection; were it followed, it
    // would still reach the next listener on this machine, which records it.
    if (target == QStringLiteral("refused"))
        return QStringLiteral("http://0.0.0.0:%1/dumps.json").arg(nextPort);
    if (target == QStringLiteral("longnext"))
        return longLocation(QStringLiteral("127.0.0.1"), nextPort);
    if (target == QStringLiteral("longrefused"))
        return longLocation(QStringLiteral("0.0.0.0"), nextPort);
    if (target == QStringLiteral("self"))
        return QStringLiteral("/dumps.json");
    return QString();
}

// An answer's head as "raw <bytes>": the status line, header lines that each
// carry a name of their own ("0:x", "1:x", ... in hex) up to `bytes` in all,
// then `lastLines` and the empty line.
QString headOfDistinctNames(const QString& statusLine, qsizetype bytes, const QString& lastLines)
{
    QString lines;
    for (int name = 0; lines.size() < bytes; ++name)
        lines += QString::number(name, 16) + QStringLiteral(":x\r\n");
    return QStringLiteral("raw ") + statusLine + QStringLiteral("\r\n") + lines + lastLines + QStringLiteral("\r\n");
}

// `raw` with "@j", for each listener j after listener i, made its address.
QByteArray withLaterAddresses(QByteArray raw, const std::vector<std::unique_ptr<TestReportServer>>& servers,
                              qsizetype i)
{
    // Going from the highest j down replaces "@10" before "@1", so "@1" never rewrites the start
    // of a longer marker.
    for (qsizetype j = qsizetype(servers.size()) - 1; j > i; --j)
        raw.replace("@" + QByteArray::number(j),
                    "http://127.0.0.1:" + QByteArray::number(servers[size_t(j)]->port()));
    return raw;
}

// The whole announced body arrived and holds the three parts of the report.
bool isCompleteForm(const QJsonObject& request, const QByteArray& dump)
{
    const QJsonArray parts = request.value("parts").toArray();
    return request.value("method").toString() == QStringLiteral("POST")
        && request.value("path").toString().section(QLatin1Char('?'), 0, 0) == QStringLiteral("/dumps.json")
        && request.value("is_multipart").toBool() && request.value("defects").toArray().isEmpty()
        && request.value("content_length").toInt() > 0
        && request.value("received_length").toInt() == request.value("content_length").toInt() && parts.size() == 3
        && TestReportServer::partBody(parts.at(1).toObject()) == dump;
}

} // namespace

void TestUpload::serverAnswers_data()
{
    // Listener i answers as listeners[i] says: a status ("200"), a status sent
    // before the form was read ("early 200"), a redirect ("307 next": to
    // listener i+1; "307 refused": to listener i+1 by 0.0.0.0, which the address
    // rule refuses; "307 self": to "/dumps.json" on itself; "307 none": without
    // a Location), bytes as they are ("raw <bytes>"; "trickled <bytes>": one
    // at a time; "@j" in them stands for http://127.0.0.1:<port of j>, for a
    // later listener j), or a 200 after which it ends its side and closes the
    // connection s seconds later with the last n bytes of the form unread
    // ("close n s"). Per listener: requests received, and how many of them were
    // complete forms. The text: the sent text when boxTitle is empty, otherwise
    // the one box's text; "@i" stands for http://127.0.0.1:<port of i>, "!i" for
    // http://0.0.0.0:<port of i>; a trailing '*' makes it a prefix.
    QTest::addColumn<QStringList>("listeners");
    // Requests each listener must have received, in listener order.
    QTest::addColumn<QList<int>>("requests");
    // How many of those requests must pass isCompleteForm.
    QTest::addColumn<QList<int>>("completeForms");
    // Empty means success is expected; "Crash report" is a failure box, "Error" a warning box.
    QTest::addColumn<QString>("boxTitle");
    QTest::addColumn<QString>("text");

    const QString failed = QStringLiteral("Failed to send crash report: ");
    const QString box = QStringLiteral("Crash report");
    const QString warning = QStringLiteral("Error");
    const QString refusedText = QStringLiteral("Crash report server redirects to an address that does not use https: ");
    // Expected when the redirect limit is exceeded, whether by a chain or by a loop.
    const QString tooMany = failed + QStringLiteral("Too many redirects (more than 5)");
    // The text for a redirect with a status that is not followed; `to` is a listener marker, and
    // "/dumps.json" is appended.
    auto notFollowed = [&](int status, const QString& to) {
        return failed + QStringLiteral("Server redirected the report with status %1 to %2/dumps.json; it was not sent there")
                            .arg(status)
                            .arg(to);
    };
    // The text for a final status that is not 2xx yet brings no network error.
    auto answered = [&](int status) { return failed + QStringLiteral("Server answered with status %1").arg(status); };

    // The first answer a 2xx or an error status: as ever.
    QTest::newRow("200") << QStringList{"200"} << QList<int>{1} << QList<int>{1} << QString() << kSentText;
    QTest::newRow("201") << QStringList{"201"} << QList<int>{1} << QList<int>{1} << QString() << kSentText;
    QTest::newRow("204") << QStringList{"204"} << QList<int>{1} << QList<int>{1} << QString() << kSentText;
    QTest::newRow("404") << QStringList{"404"} << QList<int>{1} << QList<int>{1} << box
                         << failed + QStringLiteral("Error transferring @0/dumps.json - server replied: Not Found");
    QTest::newRow("500") << QStringList{"500"} << QList<int>{1} << QList<int>{1} << box
                         << failed
            + QStringLiteral("Error transferring @0/dumps.json - server replied: Internal Server Error");
    // A 2xx that came before the form went out is no success.
    QTest::newRow("early 200, form unread") << QStringList{"early 200"} << QList<int>{1} << QList<int>{0} << box
                                            << failed + QStringLiteral("*");

    // Interim answers before the final one are passed over.
    QTest::newRow("102, then 200") << QStringList{"interim 102 200"} << QList<int>{1} << QList<int>{1} << QString()
                                   << kSentText;
    QTest::newRow("103, then 200") << QStringList{"interim 103 200"} << QList<int>{1} << QList<int>{1} << QString()
                                   << kSentText;
    QTest::newRow("100, 102 and 103, then 200") << QStringList{"interim 100,102,103 200"} << QList<int>{1}
                                                << QList<int>{1} << QString() << kSentText;
    // Empty lines before a status line, final or interim, are passed over,
    // within the same bound as the rest of the head.
    const QString ok = QStringLiteral("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    // A CRLF before the status line is skipped and the 200 still counts.
    QTest::newRow("CRLF before the status line") << QStringList{QStringLiteral("raw \r\n") + ok} << QList<int>{1}
                                                 << QList<int>{1} << QString() << kSentText;
    QTest::newRow("LF before the status line")
        << QStringList{QStringLiteral("raw \nHTTP/1.1 200 OK\nContent-Length: 0\n\n")} << QList<int>{1}
        << QList<int>{1} << QString() << kSentText;
    QTest::newRow("100, two empty lines, then 200")
        << QStringList{QStringLiteral("raw HTTP/1.1 100 Continue\r\n\r\n\r\n\r\n") + ok} << QList<int>{1}
        << QList<int>{1} << QString() << kSentText;
    QTest::newRow("empty lines, then 500")
        << QStringList{QStringLiteral("raw \r\n\n\r\nHTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n")}
        << QList<int>{1} << QList<int>{1} << box
        << failed + QStringLiteral("Error transferring @0/dumps.json - server replied: Internal Server Error");
    // 128 * 1024 CRLF pairs are exactly 256 KiB before the status line even starts, so the head
    // exceeds the bound and the upload fails with the size message.
    QTest::newRow("256 KiB of empty lines, then 200")
        << QStringList{QStringLiteral("raw ") + QStringLiteral("\r\n").repeated(128 * 1024) + ok} << QList<int>{1}
        << QList<int>{1} << box << failed + QStringLiteral("Server's answer has headers over 256 KiB");
    // Line ends and the empty line that ends a head split across reads.
    QTest::newRow("a head a byte at a time")
        << QStringList{QStringLiteral("trickled \n\r\nHTTP/1.1 100 Continue\r\n\r\n\n"
                                      "HTTP/1.1 200 OK\r\nX-Note: a\nContent-Length: 0\r\n\n")}
        << QList<int>{1} << QList<int>{1} << QString() << kSentText;

    // A line that begins with a space or a tab continues the header line
    // before it, as one space between the two; it is never a header of its
    // own, and one right after the status line continues nothing and is
    // passed over.
    QTest::newRow("200 with folded header lines")
        << QStringList{QStringLiteral("raw HTTP/1.1 200 OK\r\n\tX-Lead: nothing before\r\nX-Foo: a\r\n b\r\n"
                                      "\t c\r\nContent-Length: 0\r\n\r\n")}
        << QList<int>{1} << QList<int>{1} << QString() << kSentText;
    // The cost of a head follows its bytes, whatever the number and the names
    // of its lines: here just under the 256 KiB bound, at the one hop and at
    // each of five.
    const qsizetype distinctNamesBytes = 250 * 1024;
    QTest::newRow("200 with a head of 250 KiB of distinct header names")
        << QStringList{headOfDistinctNames(QStringLiteral("HTTP/1.1 200 OK"), distinctNamesBytes,
                                           QStringLiteral("Content-Length: 0\r\n"))}
        << QList<int>{1} << QList<int>{1} << QString() << kSentText;
    // Listener hop-1 redirects to "@hop", the next listener, with a head of 250 KiB; the sixth
    // listener answers 200 with the same head size.
    QStringList distinctNamesChain;
    for (int hop = 1; hop <= 5; ++hop)
        distinctNamesChain << headOfDistinctNames(QStringLiteral("HTTP/1.1 307 Temporary Redirect"),
                                                  distinctNamesBytes,
                                                  QStringLiteral("Location: @%1/dumps.json\r\n").arg(hop));
    distinctNamesChain << headOfDistinctNames(QStringLiteral("HTTP/1.1 200 OK"), distinctNamesBytes, QString());
    // Six listeners, one complete request each: the five-hop maximum reached with heads near the
    // bound at every hop.
    QTest::newRow("5 hops, each head 250 KiB of distinct header names")
        << distinctNamesChain << QList<int>(6, 1) << QList<int>(6, 1) << QString() << kSentText;

    QTest::newRow("103, then 500") << QStringList{"interim 103 500"} << QList<int>{1} << QList<int>{1} << box
                                   << failed
            + QStringLiteral("Error transferring @0/dumps.json - server replied: Internal Server Error");

    // After a 2xx the connection is watched for half a second: a reset within
    // it fails the report even after the listener ended its side; a clean
    // close does not.
    QTest::newRow("200, end of its side, reset 0.1 s later with 125 KB unread")
        << QStringList{"close 125000 0.1"} << QList<int>{1} << QList<int>{0} << box
        << failed + QStringLiteral("Connection closed");
    QTest::newRow("200, end of its side, reset 0.3 s later with 125 KB unread")
        << QStringList{"close 125000 0.3"} << QList<int>{1} << QList<int>{0} << box
        << failed + QStringLiteral("Connection closed");
    // Nothing left unread and a clean close after 0.3 s: the 200 counts.
    QTest::newRow("200, end of its side, closed 0.3 s later with the form read")
        << QStringList{"close 0 0.3"} << QList<int>{1} << QList<int>{1} << QString() << kSentText;

    // Only the head of an answer is read: its body, however long, is not.
    QTest::newRow("200 with an endless body") << QStringList{"endless 200"} << QList<int>{1} << QList<int>{1}
                                              << QString() << kSentText;
    QTest::newRow("200 with a 64 MiB body") << QStringList{"64MiB 200"} << QList<int>{1} << QList<int>{1} << QString()
                                            << kSentText;
    QTest::newRow("500 with an endless body") << QStringList{"endless 500"} << QList<int>{1} << QList<int>{1} << box
                                              << failed
            + QStringLiteral("Error transferring @0/dumps.json - server replied: Internal Server Error");
    // The endless body of a redirect is not read either; the second listener still gets the
    // complete form.
    QTest::newRow("307 with an endless body, 1 hop") << QStringList{"endless 307 next", "200"} << QList<int>{1, 1}
                                                     << QList<int>{1, 1} << QString() << kSentText;

    // Final statuses outside 2xx that the network layer takes for no error.
    for (int status : {101, 300, 304, 399})
        QTest::addRow("%d", status) << QStringList{QString::number(status)} << QList<int>{1} << QList<int>{1} << box
                                    << answered(status);

    // 301, 302 and 303 would lose the form: never followed, nothing reaches the target.
    for (int status : {301, 302, 303})
        QTest::addRow("%d to a loopback listener", status)
            << QStringList{QStringLiteral("%1 next").arg(status), "200"} << QList<int>{1, 0} << QList<int>{1, 0} << box
            << notFollowed(status, QStringLiteral("@1"));
    // Redirecting to itself with 302 fails at once with a single request.
    QTest::newRow("302 loop") << QStringList{"302 self"} << QList<int>{1} << QList<int>{1} << box
                              << notFollowed(302, QStringLiteral("@0"));
    // A redirect of any kind to an address the rule refuses gets the warning.
    QTest::newRow("302 to a refused address") << QStringList{"302 refused", "200"} << QList<int>{1, 0}
                                              << QList<int>{1, 0} << warning << refusedText + QStringLiteral("!1/dumps.json");

    // 307 and 308: a fresh, complete form at every hop, at most five hops.
    QTest::newRow("307, 1 hop") << QStringList{"307 next", "200"} << QList<int>{1, 1} << QList<int>{1, 1} << QString()
                                << kSentText;
    QTest::newRow("308, 1 hop") << QStringList{"308 next", "200"} << QList<int>{1, 1} << QList<int>{1, 1} << QString()
                                << kSentText;
    QTest::newRow("2 hops") << QStringList{"307 next", "308 next", "200"} << QList<int>{1, 1, 1}
                            << QList<int>{1, 1, 1} << QString() << kSentText;
    QTest::newRow("4 hops") << QStringList{"307 next", "308 next", "307 next", "308 next", "200"}
                            << QList<int>{1, 1, 1, 1, 1} << QList<int>{1, 1, 1, 1, 1} << QString() << kSentText;
    QTest::newRow("5 hops, the most")
        << QStringList{"307 next", "307 next", "307 next", "307 next", "307 next", "200"}
        << QList<int>{1, 1, 1, 1, 1, 1} << QList<int>{1, 1, 1, 1, 1, 1} << QString() << kSentText;
    // Listener 6 receives nothing: the sixth redirect is refused as too many.
    QTest::newRow("6 hops, too many")
        << QStringList{"307 next", "307 next", "307 next", "307 next", "307 next", "307 next", "200"}
        << QList<int>{1, 1, 1, 1, 1, 1, 0} << QList<int>{1, 1, 1, 1, 1, 1, 0} << box << tooMany;
    // One listener sees six requests, the first plus five hops, before the loop is cut off.
    QTest::newRow("307 loop") << QStringList{"307 self"} << QList<int>{6} << QList<int>{6} << box << tooMany;
    QTest::newRow("308 loop") << QStringList{"308 self"} << QList<int>{6} << QList<int>{6} << box << tooMany;
    QTest::newRow("2 hops, then 500") << QStringList{"307 next", "308 next", "500"} << QList<int>{1, 1, 1}
                                      << QList<int>{1, 1, 1} << box
                                      << failed
            + QStringLiteral("Error transferring @2/dumps.json - server replied: Internal Server Error");
    // A 302 after a followed 307 still stops the chain; the box names listener 2 as the target.
    QTest::newRow("1 hop, then 302") << QStringList{"307 next", "302 next", "200"} << QList<int>{1, 1, 0}
                                     << QList<int>{1, 1, 0} << box << notFollowed(302, QStringLiteral("@2"));
    QTest::newRow("1 hop, then 304") << QStringList{"308 next", "304"} << QList<int>{1, 1} << QList<int>{1, 1} << box
                                     << answered(304);
    // A redirect without a Location is treated like any other non-2xx final status.
    QTest::newRow("307 without a Location") << QStringList{"307 none"} << QList<int>{1} << QList<int>{1} << box
                                            << answered(307);
    // A Location folded under another header is no header of its own: the
    // redirect has no Location, and nothing goes where the folded line points.
    const QString foldedLocation =
        QStringLiteral("raw HTTP/1.1 %1 Moved\r\nX-Foo: a\r\n%2Location: @1/folded\r\nContent-Length: 0\r\n\r\n");
    QTest::newRow("307 whose only Location is folded by a space")
        << QStringList{foldedLocation.arg(307).arg(QLatin1Char(' ')), "200"} << QList<int>{1, 0} << QList<int>{1, 0}
        << box << answered(307);
    QTest::newRow("307 whose only Location is folded by a tab")
        << QStringList{foldedLocation.arg(307).arg(QLatin1Char('\t')), "200"} << QList<int>{1, 0} << QList<int>{1, 0}
        << box << answered(307);
    QTest::newRow("308 whose only Location is folded by a space")
        << QStringList{foldedLocation.arg(308).arg(QLatin1Char(' ')), "200"} << QList<int>{1, 0} << QList<int>{1, 0}
        << box << answered(308);
    QTest::newRow("302 whose only Location is folded by a tab")
        << QStringList{foldedLocation.arg(302).arg(QLatin1Char('\t')), "200"} << QList<int>{1, 0} << QList<int>{1, 0}
        << box << answered(302);
    // A folded line right after the status line continues nothing and is skipped, so this 307 also
    // has no Location.
    QTest::newRow("307 whose first header line is a folded Location")
        << QStringList{QStringLiteral("raw HTTP/1.1 307 Moved\r\n Location: @1/folded\r\nContent-Length: 0\r\n\r\n"),
                       "200"}
        << QList<int>{1, 0} << QList<int>{1, 0} << box << answered(307);
    // A Location's value on the line that continues it is its value.
    QTest::newRow("307 whose Location's value is on a continuation line")
        << QStringList{QStringLiteral("raw HTTP/1.1 307 Moved\r\nLocation:\r\n\t@1/dumps.json\r\n"
                                      "Content-Length: 0\r\n\r\n"),
                       "200"}
        << QList<int>{1, 1} << QList<int>{1, 1} << QString() << kSentText;

    // A long address is shortened in the middle in every box that names it.
    QTest::newRow("307 to a refused address with a 64 KiB query")
        << QStringList{"307 longrefused", "200"} << QList<int>{1, 0} << QList<int>{1, 0} << warning
        << refusedText + QStringLiteral("%long!1");
    // The 60 KiB address is followed; the 404 box names it shortened.
    QTest::newRow("307 with a 60 KiB query, then 404")
        << QStringList{"307 longnext", "404"} << QList<int>{1, 1} << QList<int>{1, 1} << box
        << failed + QStringLiteral("Error transferring %long@1 - server replied: Not Found");
    QTest::newRow("302 with a 60 KiB query") << QStringList{"302 longnext", "200"} << QList<int>{1, 0}
                                             << QList<int>{1, 0} << box
                                             << failed
            + QStringLiteral("Server redirected the report with status 302 to %long@1; it was not sent there");

    // A hop to an address the rule refuses: the warning, nothing sent there.
    QTest::newRow("307 to a refused address") << QStringList{"307 refused", "200"} << QList<int>{1, 0}
                                              << QList<int>{1, 0} << warning << refusedText + QStringLiteral("!1/dumps.json");
    // The refusal happens at the third hop, after two complete forms went to listeners 0 and 1,
    // and the third listener still got its own complete form.
    QTest::newRow("308 to a refused address at the third hop")
        << QStringList{"307 next", "308 next", "308 refused", "200"} << QList<int>{1, 1, 1, 0} << QList<int>{1, 1, 1, 0}
        << warning << refusedText + QStringLiteral("!3/dumps.json");
}

void TestUpload::serverAnswers()
{
    QFETCH(QStringList, listeners);
    QFETCH(QList<int>, requests);
    QFETCH(QList<int>, completeForms);
    QFETCH(QString, boxTitle);
    QFETCH(QString, text);

    // Started last to first, so that each redirect knows where the next listens.
    std::vector<std::unique_ptr<TestReportServer>> servers(listeners.size());
    // Filled last to first so that a redirect or a raw "@j" can name the port of a listener
    // already started.
    for (qsizetype i = listeners.size() - 1; i >= 0; --i) {
        servers[i] = std::make_unique<TestReportServer>();
        const ListenerAnswer answer = parseAnswer(listeners.at(i));
        bool started = false;
        if (answer.kind == QStringLiteral("status"))
            started = servers[i]->startAnswering(answer.status);
        else if (answer.kind == QStringLiteral("early"))
            started = servers[i]->startAnsweringBeforeTheForm(answer.status);
        else if (answer.kind == QStringLiteral("raw"))
            started = servers[i]->startAnsweringRaw(withLaterAddresses(answer.raw, servers, i), answer.bytesPerSend);
        else if (answer.kind == QStringLiteral("close"))
            started = servers[i]->startClosingAfterAnswer(answer.unreadBytes, answer.closeAfterSeconds);
        else if (answer.kind == QStringLiteral("interim"))
            started = servers[i]->startAnsweringAfterInterim(answer.interim, answer.status);
        else if (answer.kind == QStringLiteral("body"))
            started = servers[i]->startAnsweringWithBody(
                answer.status, answer.bodyBytes,
                redirectLocation(answer.target, i + 1 < listeners.size() ? servers[i + 1]->port() : 0));
        else
            started = servers[i]->startRedirecting(
                answer.status, redirectLocation(answer.target, i + 1 < listeners.size() ? servers[i + 1]->port() : 0));
        QVERIFY2(started, qPrintable(servers[i]->errors()));
    }
    // "%long@i" and "%long!i" are replaced before the plain markers, which would otherwise rewrite
    // their tails; going downward keeps "@1" from rewriting "@10".
    for (qsizetype i = listeners.size() - 1; i >= 0; --i) {
        const QString port = QString::number(servers[i]->port());
        text.replace(QStringLiteral("%long@%1").arg(i),
                     shortenedAddress(longLocation(QStringLiteral("127.0.0.1"), servers[i]->port())));
        text.replace(QStringLiteral("%long!%1").arg(i),
                     shortenedAddress(longLocation(QStringLiteral("0.0.0.0"), servers[i]->port())));
        text.replace(QStringLiteral("@%1").arg(i), QStringLiteral("http://127.0.0.1:") + port);
        text.replace(QStringLiteral("!%1").arg(i), QStringLiteral("http://0.0.0.0:") + port);
    }

    // The upload goes first to listener 0.
    setReportServer(servers[0]->address());
    // A log makes the form three parts, which isCompleteForm requires.
    QVERIFY(writeFile(m_configDir + QStringLiteral("/quorix.log"), patternBytes(5000, 4)));
    QVERIFY(makeDump(QStringLiteral("a1")));
    // Qt's own following of redirects broke with this warning.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("Internal problem")));
    QVERIFY(openWindow(QStringLiteral("a1")));

    MessageBoxAnswerer answerer;
    // The peak is reset and a baseline taken right before Send, so the comparison below covers
    // only this upload.
    resetPeakResidentMemory();
    const qint64 residentBefore = residentMemoryKiB();
    widget<QPushButton>("btnSend")->click();
    // Ends on either outcome, so a wrong outcome is reported at once.
    QTRY_VERIFY_WITH_TIMEOUT(inSentLayout() || !answerer.boxes().isEmpty(), kHangGuardMs);
    // Only the answer's head is read, whatever follows it.
    QVERIFY2(peakResidentMemoryKiB() - residentBefore < kMemoryGuardKiB,
             qPrintable(QStringLiteral("peak %1 KiB over %2 KiB").arg(peakResidentMemoryKiB()).arg(residentBefore)));

    // What the user sees.
    if (boxTitle.isEmpty()) {
        // On an expected success a box is a failure, reported with its text.
        if (!answerer.boxes().isEmpty())
            QFAIL(qPrintable(QStringLiteral("a box instead of the sent text: ") + answerer.boxes().constFirst().text));
        QVERIFY(inSentLayout());
    } else {
        QVERIFY2(!answerer.boxes().isEmpty(), "the window says the report was sent");
        QTRY_VERIFY_WITH_TIMEOUT(inFormLayout(), kHangGuardMs);
        QCOMPARE(answerer.boxes().size(), 1);
        const MessageBoxAnswerer::Box shown = answerer.boxes().constFirst();
        QCOMPARE(shown.title, boxTitle);
        // A trailing '*' compares only the prefix before it.
        if (text.endsWith(QLatin1Char('*')))
            QVERIFY2(shown.text.startsWith(text.chopped(1)), qPrintable(shown.text));
        else
            QCOMPARE(shown.text, text);
        // The box fits a screen 1024 pixels wide and shows all of its text.
        QVERIFY2(shown.width <= 1024 && !shown.textCut, qPrintable(QString::number(shown.width)));
        // Warnings ("Error") have a warning icon and the window as parent; failure boxes ("Crash
        // report") have an information icon and no parent.
        const bool warned = boxTitle == QStringLiteral("Error");
        QCOMPARE(shown.icon, int(warned ? QMessageBox::Warning : QMessageBox::Information));
        QCOMPARE(shown.hasParent, warned);
    }
    // Whatever the outcome, no reply child remains.
    QTRY_VERIFY_WITH_TIMEOUT(!replyInFlight(), kHangGuardMs);

    // What every listener received: the same whole report at every hop.
    QByteArray firstInfo;
    QByteArray firstZip;
    for (qsizetype i = 0; i < listeners.size(); ++i) {
        TestReportServer& server = *servers[i];
        const QByteArray which = "listener " + QByteArray::number(i);
        // Done is awaited, then started must match, so a request still being received is not
        // counted short.
        QTRY_COMPARE_WITH_TIMEOUT(server.requestsDone(), requests.at(i), kHangGuardMs);
        QCOMPARE(server.requestsStarted(), requests.at(i));
        // A listener that should get nothing must not even have accepted a connection.
        if (requests.at(i) == 0)
            QVERIFY2(server.connectionsAccepted() == 0, which.constData());
        int complete = 0;
        QByteArray incomplete;
        for (int n = 1; n <= requests.at(i); ++n) {
            QJsonObject request = server.manifest(n);
            // Incomplete requests are kept without their parts, for a short failure message.
            if (!isCompleteForm(request, m_dump)) {
                request.remove(QStringLiteral("parts"));
                incomplete += QJsonDocument(request).toJson(QJsonDocument::Compact);
                continue;
            }
            ++complete;
            const QJsonArray parts = request.value("parts").toArray();
            const QByteArray info = TestReportServer::partBody(parts.at(0).toObject());
            const QByteArray zip = TestReportServer::partBody(parts.at(2).toObject());
            // isNull separates "not set yet" from a body that was empty.
            if (firstInfo.isNull()) {
                firstInfo = info;
                firstZip = zip;
            }
            QVERIFY2(info == firstInfo && zip == firstZip, which.constData());
        }
        QVERIFY2(complete == completeForms.at(i), (which + " incomplete: " + incomplete).constData());
    }
    // A zip is required unless the first listener expects no complete form, as in the early and
    // close rows.
    QVERIFY(!firstZip.isEmpty() || completeForms.constFirst() == 0);
}

void TestUpload::cancelAtARedirectHop()
{
    // Cancel works on whichever hop is in flight: here the second listener,
    // which never answers.
    TestReportServer stalled;
    // This listener accepts the second hop and never answers.
    QVERIFY2(stalled.start(TestReportServer::Mode::Stall), qPrintable(stalled.errors()));
    TestReportServer redirecting;
    QVERIFY2(redirecting.startRedirecting(307, stalled.address() + QStringLiteral("/dumps.json")),
             qPrintable(redirecting.errors()));
    setReportServer(redirecting.address());
    QVERIFY(makeDump(QStringLiteral("c1")));
    QVERIFY(openWindow(QStringLiteral("c1")));

    MessageBoxAnswerer answerer;
    widget<QPushButton>("btnSend")->click();
    // The second hop has reached the stalled listener, so the cancel hits the redirected request,
    // not the first.
    QTRY_COMPARE_WITH_TIMEOUT(stalled.requestsStarted(), 1, kHangGuardMs);
    QCOMPARE(widget<QPushButton>("btnClose")->text(), QStringLiteral("Cancel"));

    widget<QPushButton>("btnClose")->click();
    QTRY_VERIFY_WITH_TIMEOUT(inFormLayout(), kHangGuardMs);
    QTRY_VERIFY_WITH_TIMEOUT(!replyInFlight(), kHangGuardMs);
    QVERIFY(m_window->isVisible());
    QVERIFY(answerer.boxes().isEmpty());
    // Only the first hop's request was done, at the redirecting listener.
    QCOMPARE(redirecting.requestsDone(), 1);
}

namespace {

// Bigger than what the system buffers of a connection on this machine hold,
// so that a server that reads nothing keeps the reporter sending.
constexpr qint64 kLargeDumpBytes = 48 * 1024 * 1024;

} // namespace

// Each way of asking is tried at three moments: while the form is still being sent, while waiting
// for the answer, and while the answer's head is being read.
void TestUpload::cancelEndsTheConnection_data()
{
    // What the listener does while the user asks to stop, and how the user
    // asks: Cancel, or closing the window.
    QTest::addColumn<QString>("listener"); // "stall" reads nothing; "trickle" sends a head without end
    QTest::addColumn<qint64>("dumpBytes");
    QTest::addColumn<bool>("closeWindow");

    for (const bool closeWindow : {false, true}) {
        const char* how = closeWindow ? "close" : "Cancel";
        // 48 MiB that the stalled listener never reads, so the upload is still sending when the
        // user asks to stop.
        QTest::addRow("%s while sending", how) << QStringLiteral("stall") << kLargeDumpBytes << closeWindow;
        // 300000 bytes fit in the connection's buffers, so the upload is already waiting for an
        // answer.
        QTest::addRow("%s while waiting for the answer", how) << QStringLiteral("stall") << qint64(300000)
                                                               << closeWindow;
        // The listener reads the whole form, then sends header lines without end.
        QTest::addRow("%s while reading the answer", how) << QStringLiteral("trickle") << qint64(300000)
                                                           << closeWindow;
    }
}

void TestUpload::cancelEndsTheConnection()
{
    QFETCH(QString, listener);
    QFETCH(qint64, dumpBytes);
    QFETCH(bool, closeWindow);

    TestReportServer server;
    // "stall" uses the stalling server mode; anything else starts the listener that trickles
    // header lines.
    const bool started = listener == QStringLiteral("stall") ? server.start(TestReportServer::Mode::Stall)
                                                             : server.startTricklingHeaders();
    QVERIFY2(started, qPrintable(server.errors()));
    setReportServer(server.address());
    QVERIFY(makeDump(QStringLiteral("x1"), dumpBytes));
    QVERIFY(openWindow(QStringLiteral("x1")));

    MessageBoxAnswerer answerer;
    widget<QPushButton>("btnSend")->click();
    QTRY_COMPARE_WITH_TIMEOUT(server.requestsStarted(), 1, kHangGuardMs);
    // The listener has taken the whole form, then header lines flow for 300 ms.
    if (listener == QStringLiteral("trickle")) {
        // The listener has the form and is sending header lines.
        QTRY_COMPARE_WITH_TIMEOUT(server.requestsDone(), 1, kHangGuardMs);
        QTest::qWait(300);
    } else {
        // Gives the sending or waiting state 200 ms to settle before the user asks to stop.
        QTest::qWait(200);
    }
    QCOMPARE(widget<QPushButton>("btnClose")->text(), QStringLiteral("Cancel"));
    // The connection is still open at the moment of asking.
    QVERIFY(server.closedAt().isEmpty());

    // Milliseconds since the epoch, the scale of the closedAt values compared below.
    const qint64 asked = QDateTime::currentMSecsSinceEpoch();
    if (closeWindow)
        QVERIFY(m_window->close());
    else
        widget<QPushButton>("btnClose")->click();
    // The listener sees the connection end at once, not when the program ends.
    QTRY_VERIFY_WITH_TIMEOUT(!server.closedAt().isEmpty(), kHangGuardMs);
    // The listener must see the close within one second of the request, not only when the process
    // ends.
    QVERIFY2(server.closedAt().constFirst() - asked < 1000,
             qPrintable(QStringLiteral("closed %1 ms after").arg(server.closedAt().constFirst() - asked)));
    QVERIFY(!replyInFlight());
    QVERIFY(answerer.boxes().isEmpty());
    // Closing hides the window; cancelling returns it to the form.
    if (closeWindow)
        QVERIFY(!m_window->isVisible());
    else
        QVERIFY(inFormLayout());
}

void TestUpload::answerBeforeTheWholeForm()
{
    // The listener answers 200 as soon as the request's head is in and then
    // reads nothing, keeping the connection: the form can't all go out, and
    // the 200 is no success.
    TestReportServer server;
    QVERIFY2(server.startHoldingAfterAnswer(200), qPrintable(server.errors()));
    setReportServer(server.address());
    // 48 MiB, far more than the buffers hold, so the form cannot all go out while the listener
    // reads nothing.
    QVERIFY(makeDump(QStringLiteral("e1"), kLargeDumpBytes));
    QVERIFY(openWindow(QStringLiteral("e1")));

    MessageBoxAnswerer answerer;
    widget<QPushButton>("btnSend")->click();
    QTRY_VERIFY_WITH_TIMEOUT(inSentLayout() || !answerer.boxes().isEmpty(), kHangGuardMs);
    // The early 200 must not produce the sent layout.
    QVERIFY2(!inSentLayout(), "the window says the report was sent");
    QCOMPARE(answerer.boxes().size(), 1);
    QCOMPARE(answerer.boxes().constFirst().text,
             QStringLiteral("Failed to send crash report: Server answered before the whole report was sent"));
    QTRY_VERIFY_WITH_TIMEOUT(inFormLayout(), kHangGuardMs);
    // The reporter also closes the held connection.
    QTRY_VERIFY_WITH_TIMEOUT(!server.closedAt().isEmpty(), kHangGuardMs);
}

void TestUpload::filesChangedBetweenHops_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("sent");

    // The files stay open from the first hop on: what the paths name later
    // changes nothing that is sent.
    QTest::newRow("zip removed") << QStringLiteral("remove zip") << true;
    QTest::newRow("zip replaced") << QStringLiteral("replace zip") << true;
    QTest::newRow("minidump removed") << QStringLiteral("remove dump") << true;
    QTest::newRow("minidump replaced") << QStringLiteral("replace dump") << true;
    // The open file itself written over: the upload stops with a message.
    QTest::newRow("minidump written over in place") << QStringLiteral("rewrite dump") << false;
}

void TestUpload::filesChangedBetweenHops()
{
    QFETCH(QString, change);
    QFETCH(bool, sent);

    TestReportServer target;
    // The target of the redirect, answering 200.
    QVERIFY2(target.start(TestReportServer::Mode::Ok), qPrintable(target.errors()));
    TestReportServer redirecting;
    // One second between taking the form and answering: the files change then.
    QVERIFY2(redirecting.startRedirectingAfter(1.0, 307, target.address() + QStringLiteral("/dumps.json")),
             qPrintable(redirecting.errors()));
    // The first hop goes to the listener that delays its 307.
    setReportServer(redirecting.address());
    // A log makes a zip, so the zip path exists to be changed.
    QVERIFY(writeFile(m_configDir + QStringLiteral("/quorix.log"), patternBytes(5000, 4)));
    QVERIFY(makeDump(QStringLiteral("h1")));
    QVERIFY(openWindow(QStringLiteral("h1")));
    const QString dumpPath = m_configDir + QStringLiteral("/minidumps/h1.dmp");
    const QString zipPath = m_configDir + QStringLiteral("/minidumps/logs/logs.zip");

    MessageBoxAnswerer answerer;
    widget<QPushButton>("btnSend")->click();
    // The redirecting listener has parsed the first complete form, so the change falls within its
    // one-second delay, before the second hop.
    QTRY_COMPARE_WITH_TIMEOUT(redirecting.formsParsed(), 1, kHangGuardMs);
    if (change == QStringLiteral("remove zip")) {
        QVERIFY(QFile::remove(zipPath));
    } else if (change == QStringLiteral("replace zip")) {
        QVERIFY(QFile::remove(zipPath));
        QVERIFY(writeFile(zipPath, "not the zip that was made"));
    } else if (change == QStringLiteral("remove dump")) {
        QVERIFY(QFile::remove(dumpPath));
    } else if (change == QStringLiteral("replace dump")) {
        QVERIFY(QFile::remove(dumpPath));
        QVERIFY(writeFile(dumpPath, patternBytes(m_dump.size(), 7)));
    } else {
        // Opening ReadWrite does not truncate, so the same file is written over in place with
        // bytes of the same length but another pattern.
        QFile same(dumpPath);
        QVERIFY(same.open(QIODevice::ReadWrite));
        QCOMPARE(same.write(patternBytes(m_dump.size(), 7)), qint64(m_dump.size()));
        same.close();
    }

    QTRY_VERIFY_WITH_TIMEOUT(inSentLayout() || !answerer.boxes().isEmpty(), kHangGuardMs);
    QTRY_COMPARE_WITH_TIMEOUT(redirecting.requestsDone(), 1, kHangGuardMs);
    const QJsonObject first = redirecting.manifest(1);
    // The first hop received the original complete form in every row.
    QVERIFY(isCompleteForm(first, m_dump));
    if (!sent) {
        QCOMPARE(answerer.boxes().size(), 1);
        QCOMPARE(answerer.boxes().constFirst().text, QStringLiteral("Failed to send crash report: ") + dumpPath
                                                         + QStringLiteral(" changed while the report was being sent"));
        QTRY_VERIFY_WITH_TIMEOUT(inFormLayout(), kHangGuardMs);
        // A stopped upload never connects to the target.
        QCOMPARE(target.connectionsAccepted(), 0);
        return;
    }
    QVERIFY(answerer.boxes().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(target.requestsDone(), 1, kHangGuardMs);
    const QJsonObject second = target.manifest(1);
    // The same whole form at both hops.
    QVERIFY(isCompleteForm(second, m_dump));
    const QJsonArray firstParts = first.value("parts").toArray();
    const QJsonArray secondParts = second.value("parts").toArray();
    // All three parts, info, data and zip, are equal at both hops.
    for (int part = 0; part < 3; ++part)
        QCOMPARE(TestReportServer::partBody(secondParts.at(part).toObject()),
                 TestReportServer::partBody(firstParts.at(part).toObject()));
}

void TestUpload::closeDuringUploadRestartsClient()
{
    const QString installDir = m_root->path() + QStringLiteral("/install");
    QVERIFY(QDir().mkpath(installDir));
    // The written client, once run, must leave started.txt containing "started\n" in installDir;
    // that file is the test's proof that closing started it.
    QVERIFY(writeFakeClient(installDir, QStringLiteral("quorix-client")));
    // These two settings point the window at the written client.
    setClientSetting(QStringLiteral("InstallDir"), installDir);
    setClientSetting(QStringLiteral("binary_name"), QStringLiteral("quorix-client"));

    TestReportServer stalled;
    QVERIFY2(serveAndOpen(stalled, TestReportServer::Mode::Stall, QStringLiteral("d7")), qPrintable(stalled.errors()));

    MessageBoxAnswerer answerer;
    widget<QPushButton>("btnSend")->click();
    QTRY_COMPARE_WITH_TIMEOUT(stalled.requestsStarted(), 1, kHangGuardMs);

    // close() returns true: closing is accepted while an upload is still in flight.
    QVERIFY(m_window->close());
    QVERIFY(!m_window->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(installDir + QStringLiteral("/started.txt")), kHangGuardMs);
    // The client ran from installDir under the configured binary name.
    QCOMPARE(readFile(installDir + QStringLiteral("/started.txt")), QByteArray("started\n"));

    // The program ends without waiting: the window and its reply simply go.
    m_window.reset();
    // A short wait lets events raised by the destruction run before the check.
    QTest::qWait(50);
    QVERIFY(answerer.boxes().isEmpty());
}

// Creates the application object and runs every test function in declaration order, each row of a
// data-driven test in turn.
QTEST_MAIN(TestUpload)
#include "tst_upload.moc"
