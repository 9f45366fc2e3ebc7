// The report end to end: the real window, headless, posts to a real HTTP server
// on 127.0.0.1 that parses the multipart form with Python's email parser.
#include "mainwindow.h"
#include "reportwindow.h"
#include "messageboxanswerer.h"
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

#include <sys/stat.h>

namespace {

constexpr int kHangGuardMs = 60000;
const QString kSentText = QStringLiteral("Crash report sent successfully.");
const QString kFormText = QStringLiteral("Your email address (optional):");
const QString kFiveFields = QStringLiteral("Quorix | 5.2.1 | 4711 | r9f8e | release | sixth is ignored");

QJsonArray header(const char* name, const QString& value)
{
    return QJsonArray{QString::fromLatin1(name), value};
}

} // namespace

class TestUpload : public ReportWindowTest
{
    Q_OBJECT

private slots:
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
    void closeDuringUploadRestartsClient();

private:
    bool makeDump(const QString& id);
    // Starts `server`, makes it the report server, writes the minidump `id`
    // and shows its window.
    bool serveAndOpen(TestReportServer& server, TestReportServer::Mode mode, const QString& id,
                      const QString& certificate = QString(), const QString& key = QString());
    bool inFormLayout() const;
    bool replyInFlight() const { return !m_window->findChildren<QNetworkReply*>().isEmpty(); }

    QString m_configDir;
    QByteArray m_dump;
};

void TestUpload::init()
{
    clearClientSettings();
    clearReportServer();
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_configDir = makeClientConfigFolder(m_root->path());
    QVERIFY(!m_configDir.isEmpty());
    setClientSetting(QStringLiteral("app_info"), kFiveFields);
}

bool TestUpload::makeDump(const QString& id)
{
    m_dump = patternBytes(300000, 42) + QByteArray("\r\n--boundary-like\r\n\r\n\n\r");
    return writeFile(m_configDir + QStringLiteral("/minidumps/") + id + QStringLiteral(".dmp"), m_dump);
}

bool TestUpload::serveAndOpen(TestReportServer& server, TestReportServer::Mode mode, const QString& id,
                              const QString& certificate, const QString& key)
{
    if (!server.start(mode, certificate, key))
        return false;
    setReportServer(server.address());
    return makeDump(id) && openWindow(id);
}

bool TestUpload::inFormLayout() const
{
    return !widget<QPushButton>("btnSend")->isHidden() && !widget<QLineEdit>("txtEmail")->isHidden()
        && widget<QProgressBar>("progressBar")->isHidden()
        && widget<QLabel>("lblMessage")->text() == kFormText
        && widget<QPushButton>("btnClose")->text() == QStringLiteral("Close");
}

void TestUpload::uploadEndToEnd_data()
{
    QTest::addColumn<QString>("appInfo");
    QTest::addColumn<QString>("revision");
    QTest::addColumn<QString>("mail");
    QTest::addColumn<QVariant>("edition"); // invalid: absent
    QTest::addColumn<QString>("expectedEdition"); // empty: member absent
    QTest::addColumn<bool>("withLog");
    QTest::addColumn<QString>("comment");
    QTest::addColumn<QByteArray>("expectedCommentLatin1");

    const QString typed = QStringLiteral(" tester@example.invalid ");
    QTest::newRow("edition absent, a log, non-Latin-1 comment")
        << kFiveFields << QStringLiteral("r9f8e") << typed << QVariant() << QString() << true
        << QStringLiteral("Crashed on \u00f6pen \u2713") << QByteArray("Crashed on \xf6pen ?");
    QTest::newRow("edition 100, no log, empty comment and mail")
        << kFiveFields << QStringLiteral("r9f8e") << QString() << QVariant(100) << QString() << false << QString()
        << QByteArray();
    QTest::newRow("edition 7, empty field in app_info")
        << QStringLiteral("Quorix | 5.2.1 | 4711 |  | release") << QString() << typed << QVariant(7)
        << QStringLiteral("7") << true << QStringLiteral("line 1\nline 2") << QByteArray("line 1\nline 2");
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
    if (edition.isValid())
        setClientSetting(QStringLiteral("edition"), edition);
    const QByteArray log = patternBytes(150000, 9);
    if (withLog)
        QVERIFY(writeFile(m_configDir + QStringLiteral("/quorix.log"), log));

    TestReportServer server;
    const QString id = QStringLiteral("3f2a9c1e-77b0_4d1a");
    QVERIFY2(serveAndOpen(server, TestReportServer::Mode::Ok, id), qPrintable(server.errors()));
    QVERIFY(inFormLayout());

    MessageBoxAnswerer answerer;
    widget<QLineEdit>("txtEmail")->setText(mail);
    widget<QPlainTextEdit>("txtComment")->setPlainText(comment);
    widget<QPushButton>("btnSend")->click();
    // Send switches to the sending layout before anything comes back.
    QCOMPARE(widget<QLabel>("lblMessage")->text(), QStringLiteral("Sending crash report, please wait..."));
    QCOMPARE(widget<QPushButton>("btnClose")->text(), QStringLiteral("Cancel"));
    const QSize sendingSize = m_window->size();

    QTRY_COMPARE_WITH_TIMEOUT(server.requestsDone(), 1, kHangGuardMs);
    QTRY_COMPARE_WITH_TIMEOUT(widget<QLabel>("lblMessage")->text(), kSentText, kHangGuardMs);
    QVERIFY(answerer.boxes().isEmpty());

    // The sent layout: the sending layout without its progress bar, same size.
    QVERIFY(widget<QProgressBar>("progressBar")->isHidden());
    for (const char* hidden : {"lblNotes", "btnSend", "txtEmail", "txtComment", "lblComment"})
        QVERIFY2(widget<QWidget>(hidden)->isHidden(), hidden);
    QVERIFY(!widget<QWidget>("chkRestart")->isHidden());
    QCOMPARE(m_window->size(), sendingSize);
    QVERIFY(!replyInFlight());
    QCOMPARE(widget<QPushButton>("btnClose")->text(), QStringLiteral("Close"));
    QVERIFY(widget<QPushButton>("btnClose")->isEnabled());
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
    QCOMPARE(parts.size(), withLog ? 3 : 2);
    const QJsonObject info = parts.at(0).toObject();
    const QJsonObject data = parts.at(1).toObject();
    QCOMPARE(info.value("headers").toArray(),
             QJsonArray{header("Content-Disposition", QStringLiteral("form-data; name=\"info\""))});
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
        const QString zipCopy = m_root->path() + QStringLiteral("/received.zip");
        QVERIFY(writeFile(zipCopy, TestReportServer::partBody(zip)));
        const auto entries = zipEntries(zipCopy);
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.at(0).first, QStringLiteral("quorix.log"));
        QCOMPARE(entries.at(0).second, log.right(kLogCopyLimit));
    }

    // The information document: pure ASCII, keys in order, values as stored.
    const QByteArray infoText = TestReportServer::partBody(info);
    for (const char c : infoText)
        QVERIFY2(uchar(c) >= 0x20 && uchar(c) < 0x7f, "the document must be printable ASCII");
    QVERIFY(infoText.startsWith("{ \"build\" : \"4711\", \"comment\" : "));
    QVERIFY(infoText.contains("\"korvane_license\" : \"LIC-\\u00c4-\\u00fc-\\u65e5\\u672c\""));
    QVERIFY(infoText.endsWith(", \"os\" : { \"name\" : \"OSX\" }, \"revision\" : \"" + revision.toLatin1()
                              + "\", \"type\" : \"release\", \"version\" : \"5.2.1\" }"));

    QJsonParseError parseError;
    const QJsonObject document = QJsonDocument::fromJson(infoText, &parseError).object();
    QCOMPARE(parseError.error, QJsonParseError::NoError);
    QStringList expectedKeys = {"build", "comment", "korvane_license", "korvane_version", "kvproxy_api_version",
                                "mail", "name", "os", "revision", "type", "version"};
    if (!expectedEdition.isEmpty())
        expectedKeys.insert(2, QStringLiteral("edition"));
    QCOMPARE(document.keys(), expectedKeys);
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
    QCOMPARE(document.value("kvproxy_api_version").toString(), QString());
    QCOMPARE(document.value("os").toObject(), (QJsonObject{{"name", "OSX"}}));
    QCOMPARE(document.value("edition").toString(), expectedEdition);
    QCOMPARE(QByteArray::fromBase64(document.value("comment").toString().toLatin1()), expectedCommentLatin1);
    QCOMPARE(document.value("comment").toString(), QString::fromLatin1(expectedCommentLatin1.toBase64()));

    // After the upload the one button closes the window.
    widget<QPushButton>("btnClose")->click();
    QVERIFY(!m_window->isVisible());
}

void TestUpload::refusedBeforeUpload_data()
{
    QTest::addColumn<QString>("appInfo");
    QTest::addColumn<QString>("dumpId");
    QTest::addColumn<QString>("dumpKind"); // "file", "none", "fifo" or "folder"
    QTest::addColumn<QString>("serverOverride"); // empty: the test's server
    QTest::addColumn<QString>("expectedText");
    QTest::addColumn<bool>("logsCopied");

    const QString file = QStringLiteral("file");
    QTest::newRow("app_info with four fields")
        << QStringLiteral("Quorix | 5.2.1 | 4711 | r9f8e") << QStringLiteral("d1") << file << QString()
        << QStringLiteral("Missing application information.") << false;
    QTest::newRow("app_info absent") << QString() << QStringLiteral("d1") << file << QString()
                                     << QStringLiteral("Missing application information.") << false;
    QTest::newRow("minidump missing") << kFiveFields << QStringLiteral("d2") << QStringLiteral("none") << QString()
                                      << QStringLiteral("Could not open crash report file.") << true;
    // Only a regular file is a minidump: opening a FIFO would block the window.
    QTest::newRow("minidump is a FIFO") << kFiveFields << QStringLiteral("d2") << QStringLiteral("fifo") << QString()
                                        << QStringLiteral("Could not open crash report file.") << true;
    QTest::newRow("minidump is a folder") << kFiveFields << QStringLiteral("d2") << QStringLiteral("folder")
                                          << QString() << QStringLiteral("Could not open crash report file.") << true;
    QTest::newRow("id that leaves the minidumps folder")
        << kFiveFields << QStringLiteral("../d3") << file << QString()
        << QStringLiteral("Could not open crash report file.") << true;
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

    if (appInfo.isEmpty())
        clearClientSettings(), setClientSetting(QStringLiteral("quorix_config_path"), m_configDir);
    else
        setClientSetting(QStringLiteral("app_info"), appInfo);
    QVERIFY(writeFile(m_configDir + QStringLiteral("/chat.log"), "a chat log"));

    TestReportServer server;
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

    QCOMPARE(answerer.boxes().size(), 1);
    const MessageBoxAnswerer::Box box = answerer.boxes().constFirst();
    QCOMPARE(box.title, QStringLiteral("Error"));
    QCOMPARE(box.text, expectedText);
    QCOMPARE(box.icon, int(QMessageBox::Warning));
    QVERIFY(box.hasParent);

    // Nothing was posted: no reply exists, the window keeps its form.
    QVERIFY(!replyInFlight());
    QVERIFY(inFormLayout());
    QCOMPARE(QFile::exists(m_configDir + QStringLiteral("/minidumps/logs/chat.log")), logsCopied);
    QCOMPARE(QDir(m_configDir + QStringLiteral("/minidumps/logs")).exists(), logsCopied);
    QCOMPARE(QFile::exists(m_configDir + QStringLiteral("/minidumps/logs/logs.zip")), logsCopied);
    QCOMPARE(server.requestsStarted(), 0);
}

void TestUpload::serverErrorShowsBoxThenForm()
{
    TestReportServer server;
    QVERIFY2(serveAndOpen(server, TestReportServer::Mode::Error, QStringLiteral("d5")), qPrintable(server.errors()));

    MessageBoxAnswerer answerer;
    widget<QPlainTextEdit>("txtComment")->setPlainText(QStringLiteral("kept comment"));
    widget<QPushButton>("btnSend")->click();
    QVERIFY(!inFormLayout());

    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes().size(), 1, kHangGuardMs);
    const MessageBoxAnswerer::Box box = answerer.boxes().constFirst();
    QCOMPARE(box.title, QStringLiteral("Crash report"));
    QVERIFY2(box.text.startsWith(QStringLiteral("Failed to send crash report: ")), qPrintable(box.text));
    QVERIFY(box.text.size() > int(strlen("Failed to send crash report: ")));
    QCOMPARE(box.icon, int(QMessageBox::Information));
    QVERIFY(!box.hasParent);

    QTRY_VERIFY_WITH_TIMEOUT(inFormLayout(), kHangGuardMs);
    QVERIFY(!replyInFlight());
    QVERIFY(m_window->isVisible());
    QCOMPARE(widget<QPlainTextEdit>("txtComment")->toPlainText(), QStringLiteral("kept comment"));
    QCOMPARE(server.requestsDone(), 1);
    QCOMPARE(server.manifest(1).value("parts").toArray().size(), 2);

    // The box carries the network layer's own error text: the same server
    // answers a plain post to the same address with the same error.
    QNetworkAccessManager reference;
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
    QTRY_COMPARE_WITH_TIMEOUT(stalled.requestsStarted(), 1, kHangGuardMs);

    auto* manager = m_window->findChild<QNetworkAccessManager*>();
    QVERIFY(manager);
    QPointer<QNetworkReply> foreign = manager->get(QNetworkRequest(QUrl(other.address() + QStringLiteral("/x"))));
    QTRY_VERIFY_WITH_TIMEOUT(!foreign || foreign->isFinished(), kHangGuardMs);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(foreign, "the window deleted a reply that was not its own");
    QVERIFY(foreign->error() != QNetworkReply::NoError);
    QVERIFY(answerer.boxes().isEmpty());
    QCOMPARE(widget<QLabel>("lblMessage")->text(), QStringLiteral("Sending crash report, please wait..."));
    QCOMPARE(widget<QPushButton>("btnClose")->text(), QStringLiteral("Cancel"));
    delete foreign;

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
    QCOMPARE(widget<QPushButton>("btnClose")->text(), QStringLiteral("Cancel"));
    QCOMPARE(widget<QLabel>("lblMessage")->text(), QStringLiteral("Sending crash report, please wait..."));
    QTRY_COMPARE_WITH_TIMEOUT(stalled.requestsStarted(), 1, kHangGuardMs);

    widget<QPushButton>("btnClose")->click();
    QTRY_VERIFY_WITH_TIMEOUT(inFormLayout(), kHangGuardMs);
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
    QVERIFY(server.address().startsWith(QStringLiteral("https://127.0.0.1:")));

    MessageBoxAnswerer answerer;
    widget<QPushButton>("btnSend")->click();
    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes().size(), 1, kHangGuardMs);
    QVERIFY2(answerer.boxes().constFirst().text.startsWith(QStringLiteral("Failed to send crash report: ")),
             qPrintable(answerer.boxes().constFirst().text));
    QTRY_VERIFY_WITH_TIMEOUT(inFormLayout(), kHangGuardMs);
    QCOMPARE(server.requestsStarted(), 0);

    // Once the certificate is trusted the same server takes the report (a new
    // window: the network layer keeps the first connection's TLS settings).
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = original;
    trusting.addCaCertificates(certificate);
    QSslConfiguration::setDefaultConfiguration(trusting);
    QVERIFY(openWindow(QStringLiteral("d8")));
    widget<QPushButton>("btnSend")->click();
    QTRY_VERIFY_WITH_TIMEOUT(widget<QLabel>("lblMessage")->text() == kSentText || answerer.boxes().size() > 1,
                             kHangGuardMs);
    QSslConfiguration::setDefaultConfiguration(original);
    QCOMPARE(answerer.boxes().size(), 1);
    QCOMPARE(widget<QLabel>("lblMessage")->text(), kSentText);
    QCOMPARE(server.requestsDone(), 1);
}

void TestUpload::redirectFollowsTheSameRule_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("targetHost");
    QTest::addColumn<bool>("followed");

    // 0.0.0.0 is no loopback host, yet Linux delivers a connection to it on this
    // machine: the target server would see anything sent there.
    QTest::newRow("307 to plain http on a non-loopback host") << 307 << QStringLiteral("0.0.0.0") << false;
    QTest::newRow("308 to plain http on a non-loopback host") << 308 << QStringLiteral("0.0.0.0") << false;
    QTest::newRow("307 to another loopback port") << 307 << QStringLiteral("127.0.0.1") << true;
    QTest::newRow("308 to another loopback port") << 308 << QStringLiteral("127.0.0.1") << true;
}

void TestUpload::redirectFollowsTheSameRule()
{
    QFETCH(int, status);
    QFETCH(QString, targetHost);
    QFETCH(bool, followed);

    TestReportServer target;
    QVERIFY2(target.start(TestReportServer::Mode::Ok), qPrintable(target.errors()));
    const QString location = QStringLiteral("http://%1:%2/dumps.json").arg(targetHost).arg(target.port());
    TestReportServer redirecting;
    QVERIFY2(redirecting.startRedirecting(status, location), qPrintable(redirecting.errors()));
    setReportServer(redirecting.address());
    QVERIFY(makeDump(QStringLiteral("r1")));
    QVERIFY(openWindow(QStringLiteral("r1")));

    MessageBoxAnswerer answerer;
    widget<QPushButton>("btnSend")->click();
    QTRY_COMPARE_WITH_TIMEOUT(redirecting.requestsDone(), 1, kHangGuardMs);

    if (followed) {
        // The whole form goes again, to the target.
        QTRY_COMPARE_WITH_TIMEOUT(widget<QLabel>("lblMessage")->text(), kSentText, kHangGuardMs);
        QVERIFY(answerer.boxes().isEmpty());
        QCOMPARE(target.requestsDone(), 1);
        const QJsonObject request = target.manifest(1);
        QCOMPARE(request.value("path").toString(), QStringLiteral("/dumps.json"));
        const QJsonArray parts = request.value("parts").toArray();
        QCOMPARE(parts.size(), 2);
        QCOMPARE(TestReportServer::partBody(parts.at(1).toObject()), m_dump);
        return;
    }

    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes().size(), 1, kHangGuardMs);
    const MessageBoxAnswerer::Box box = answerer.boxes().constFirst();
    QCOMPARE(box.title, QStringLiteral("Error"));
    QCOMPARE(box.text,
             QStringLiteral("Crash report server redirects to an address that does not use https: ") + location);
    QCOMPARE(box.icon, int(QMessageBox::Warning));
    QVERIFY(box.hasParent);
    QTRY_VERIFY_WITH_TIMEOUT(inFormLayout(), kHangGuardMs);
    QTRY_VERIFY_WITH_TIMEOUT(!replyInFlight(), kHangGuardMs);
    QCOMPARE(target.connectionsAccepted(), 0);

    // The address does reach the target server: a plain post to it arrives there.
    QNetworkAccessManager reference;
    std::unique_ptr<QNetworkReply> referenceReply(reference.post(QNetworkRequest(QUrl(location)), QByteArray("x")));
    QTRY_VERIFY_WITH_TIMEOUT(referenceReply->isFinished(), kHangGuardMs);
    QCOMPARE(referenceReply->error(), QNetworkReply::NoError);
    QTRY_COMPARE_WITH_TIMEOUT(target.requestsDone(), 1, kHangGuardMs);
    QCOMPARE(target.connectionsAccepted(), 1);
    QCOMPARE(redirecting.requestsDone(), 1);
}

void TestUpload::closeDuringUploadRestartsClient()
{
    const QString installDir = m_root->path() + QStringLiteral("/install");
    QVERIFY(QDir().mkpath(installDir));
    QVERIFY(writeFakeClient(installDir, QStringLiteral("quorix-client")));
    setClientSetting(QStringLiteral("InstallDir"), installDir);
    setClientSetting(QStringLiteral("binary_name"), QStringLiteral("quorix-client"));

    TestReportServer stalled;
    QVERIFY2(serveAndOpen(stalled, TestReportServer::Mode::Stall, QStringLiteral("d7")), qPrintable(stalled.errors()));

    MessageBoxAnswerer answerer;
    widget<QPushButton>("btnSend")->click();
    QTRY_COMPARE_WITH_TIMEOUT(stalled.requestsStarted(), 1, kHangGuardMs);

    QVERIFY(m_window->close());
    QVERIFY(!m_window->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(installDir + QStringLiteral("/started.txt")), kHangGuardMs);
    QCOMPARE(readFile(installDir + QStringLiteral("/started.txt")), QByteArray("started\n"));

    // The program ends without waiting: the window and its reply simply go.
    m_window.reset();
    QTest::qWait(50);
    QVERIFY(answerer.boxes().isEmpty());
}

QTEST_MAIN(TestUpload)
#include "tst_upload.moc"
