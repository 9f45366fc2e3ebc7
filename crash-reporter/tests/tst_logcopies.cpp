// The log step: trimmed copies of the client's logs in the logs folder and
// their zip file, checked on real files and read back with QuaZip.
#include "mainwindow.h"
#include "reportwindow.h"
#include "testfiles.h"
#include "testhome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>

class TestLogCopies : public ReportWindowTest
{
    Q_OBJECT

private slots:
    void init();

    void copyKeepsTheTail_data();
    void copyKeepsTheTail();
    void onlyPresentLogsInTableOrder();
    void noLogsDeletesOldZip();
    void olderLongerCopyIsReplaced();
    void unwritableCopyIsLeftOut();
    void shortWrittenCopyIsLeftOut();
    void missingSourceLeavesDestinationAlone();
    void missingMinidumpsFolderIsNotMade();
    void onlyRegularFilesAreCopied_data();
    void onlyRegularFilesAreCopied();

private:
    QString logsDir() const { return m_configDir + QStringLiteral("/minidumps/logs"); }

    QString m_configDir;
};

void TestLogCopies::init()
{
    clearClientSettings();
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_configDir = makeClientConfigFolder(m_root->path());
    QVERIFY(!m_configDir.isEmpty());
    m_window = std::make_unique<MainWindow>(QStringLiteral("dump-1"));
}

void TestLogCopies::copyKeepsTheTail_data()
{
    QTest::addColumn<qint64>("size");
    QTest::newRow("empty") << qint64(0);
    QTest::newRow("short") << qint64(1000);
    QTest::newRow("exactly 102400") << qint64(102400);
    QTest::newRow("102401 loses its first byte") << qint64(102401);
    QTest::newRow("large") << qint64(5 * 1024 * 1024 + 17);
}

void TestLogCopies::copyKeepsTheTail()
{
    QFETCH(qint64, size);
    const QByteArray log = patternBytes(size, 3);
    QVERIFY(writeFile(m_configDir + QStringLiteral("/quorix.log"), log));
    const QByteArray other = patternBytes(200000, 11);
    QVERIFY(writeFile(m_configDir + QStringLiteral("/sms.log"), other));

    std::unique_ptr<QFile> zip = m_window->copyLogsAndZip();
    QVERIFY(zip);
    QVERIFY(zip->isOpen());
    QCOMPARE(zip->fileName(), logsDir() + QStringLiteral("/logs.zip"));

    const QByteArray expected = log.right(qMin<qint64>(size, kLogCopyLimit));
    QCOMPARE(readFile(logsDir() + QStringLiteral("/quorix.log")), expected);
    if (size == 102401)
        QCOMPARE(expected, log.mid(1));
    QCOMPARE(readFile(logsDir() + QStringLiteral("/sms.log")), other.right(kLogCopyLimit));

    const auto entries = zipEntries(zip->fileName());
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.at(0).first, QStringLiteral("quorix.log"));
    QCOMPARE(entries.at(0).second, expected);
    QCOMPARE(entries.at(1).first, QStringLiteral("sms.log"));
    QCOMPARE(entries.at(1).second, other.right(kLogCopyLimit));

    // The client's logs themselves are never changed.
    QCOMPARE(readFile(m_configDir + QStringLiteral("/quorix.log")), log);
}

void TestLogCopies::onlyPresentLogsInTableOrder()
{
    // Made in an order unlike the table's.
    const QStringList present = {QStringLiteral("/stats.log"), QStringLiteral("/jabber.log"),
                                 QStringLiteral("/video.log_1"), QStringLiteral("/meeting.1.log")};
    for (int i = 0; i < present.size(); ++i)
        QVERIFY(writeFile(m_configDir + present.at(i), patternBytes(100 + i, i)));

    std::unique_ptr<QFile> zip = m_window->copyLogsAndZip();
    QVERIFY(zip);
    QStringList names;
    for (const auto& entry : zipEntries(zip->fileName()))
        names << entry.first;
    QCOMPARE(names, (QStringList{QStringLiteral("jabber.log"), QStringLiteral("meeting.1.log"),
                                 QStringLiteral("video.log_1"), QStringLiteral("stats.log")}));
    QCOMPARE(QDir(logsDir()).entryList(QDir::Files, QDir::Name),
             (QStringList{QStringLiteral("jabber.log"), QStringLiteral("logs.zip"), QStringLiteral("meeting.1.log"),
                          QStringLiteral("stats.log"), QStringLiteral("video.log_1")}));
}

void TestLogCopies::noLogsDeletesOldZip()
{
    QVERIFY(QDir().mkpath(logsDir()));
    QVERIFY(writeFile(logsDir() + QStringLiteral("/logs.zip"), "an old zip from an earlier report"));
    // A copy left by an earlier report whose log is gone now stays, unzipped.
    QVERIFY(writeFile(logsDir() + QStringLiteral("/chat.log"), "stale copy"));

    QVERIFY(!m_window->copyLogsAndZip());
    QVERIFY(!QFile::exists(logsDir() + QStringLiteral("/logs.zip")));
    QCOMPARE(readFile(logsDir() + QStringLiteral("/chat.log")), QByteArray("stale copy"));
}

void TestLogCopies::olderLongerCopyIsReplaced()
{
    QVERIFY(QDir().mkpath(logsDir()));
    QVERIFY(writeFile(logsDir() + QStringLiteral("/sip.log"), patternBytes(50000, 1)));
    QVERIFY(writeFile(m_configDir + QStringLiteral("/sip.log"), "short new log\n"));

    std::unique_ptr<QFile> zip = m_window->copyLogsAndZip();
    QVERIFY(zip);
    QCOMPARE(readFile(logsDir() + QStringLiteral("/sip.log")), QByteArray("short new log\n"));
    const auto entries = zipEntries(zip->fileName());
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.at(0).second, QByteArray("short new log\n"));
}

void TestLogCopies::unwritableCopyIsLeftOut()
{
    // A copy whose bytes can't all be written (a full disk, here a device that
    // is refused as no regular file) is not listed, so a truncated copy never
    // goes out as if it were whole.
    if (!QFile::exists(QStringLiteral("/dev/full")))
        QSKIP("needs /dev/full");
    QVERIFY(QDir().mkpath(logsDir()));
    QVERIFY(QFile::link(QStringLiteral("/dev/full"), logsDir() + QStringLiteral("/quorix.log")));
    QVERIFY(writeFile(m_configDir + QStringLiteral("/quorix.log"), patternBytes(3000, 5)));
    QVERIFY(writeFile(m_configDir + QStringLiteral("/chat.log"), "chat"));

    QVERIFY(!m_window->limitLogFileData(m_configDir + QStringLiteral("/quorix.log"),
                                        logsDir() + QStringLiteral("/quorix.log")));

    std::unique_ptr<QFile> zip = m_window->copyLogsAndZip();
    QVERIFY(zip);
    const auto entries = zipEntries(zip->fileName());
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.at(0).first, QStringLiteral("chat.log"));
}

void TestLogCopies::shortWrittenCopyIsLeftOut()
{
    // A regular copy that the system stops short (here a file size limit of
    // 1000 bytes, as a full disk would) is not listed either.
    QVERIFY(writeFile(m_configDir + QStringLiteral("/quorix.log"), patternBytes(3000, 5)));
    QVERIFY(QDir().mkpath(logsDir()));

    rlimit original {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &original), 0);
    rlimit small = original;
    small.rlim_cur = 1000;
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool copied = m_window->limitLogFileData(m_configDir + QStringLiteral("/quorix.log"),
                                                   logsDir() + QStringLiteral("/quorix.log"));
    ::setrlimit(RLIMIT_FSIZE, &original);
    std::signal(SIGXFSZ, previousHandler);

    QVERIFY(!copied);
    QVERIFY(QFileInfo(logsDir() + QStringLiteral("/quorix.log")).size() <= 1000);
}

void TestLogCopies::missingSourceLeavesDestinationAlone()
{
    QVERIFY(QDir().mkpath(logsDir()));
    QVERIFY(writeFile(logsDir() + QStringLiteral("/busylight.log"), "kept"));
    QVERIFY(!m_window->limitLogFileData(m_configDir + QStringLiteral("/busylight.log"),
                                        logsDir() + QStringLiteral("/busylight.log")));
    QCOMPARE(readFile(logsDir() + QStringLiteral("/busylight.log")), QByteArray("kept"));
}

void TestLogCopies::missingMinidumpsFolderIsNotMade()
{
    // The logs folder is made one level deep only: without the minidumps
    // folder nothing is copied or zipped, and no folder appears.
    QVERIFY(QDir(m_configDir + QStringLiteral("/minidumps")).removeRecursively());
    QVERIFY(writeFile(m_configDir + QStringLiteral("/quorix.log"), "a log"));

    QVERIFY(!m_window->copyLogsAndZip());
    QVERIFY(!QFileInfo::exists(m_configDir + QStringLiteral("/minidumps")));
}

namespace {

// Makes `kind` at `path`: "file", "fifo", "folder", or a symbolic link to a
// FIFO or a file beside it ("link to fifo", "link to file"). "none" makes nothing.
bool makeEntry(const QString& path, const QString& kind, const QByteArray& bytes)
{
    const QByteArray native = QFile::encodeName(path);
    if (kind == QStringLiteral("none"))
        return true;
    if (kind == QStringLiteral("file"))
        return writeFile(path, bytes);
    if (kind == QStringLiteral("fifo"))
        return ::mkfifo(native.constData(), 0600) == 0;
    if (kind == QStringLiteral("folder"))
        return QDir().mkdir(path);
    const QString target = path + QStringLiteral(".target");
    const bool made = kind == QStringLiteral("link to fifo") ? ::mkfifo(QFile::encodeName(target).constData(), 0600) == 0
                                                             : writeFile(target, bytes);
    return made && QFile::link(target, path);
}

} // namespace

void TestLogCopies::onlyRegularFilesAreCopied_data()
{
    // A FIFO or a folder named like a log (or like its copy) is skipped as a
    // missing log is; opening a FIFO would block the window for good.
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<bool>("copied");
    QTest::newRow("FIFO as a client log") << QStringLiteral("fifo") << QStringLiteral("none") << false;
    QTest::newRow("link to a FIFO as a client log") << QStringLiteral("link to fifo") << QStringLiteral("none") << false;
    QTest::newRow("folder as a client log") << QStringLiteral("folder") << QStringLiteral("none") << false;
    QTest::newRow("FIFO where the copy goes") << QStringLiteral("file") << QStringLiteral("fifo") << false;
    QTest::newRow("folder where the copy goes") << QStringLiteral("file") << QStringLiteral("folder") << false;
    QTest::newRow("link to a regular log") << QStringLiteral("link to file") << QStringLiteral("none") << true;
    QTest::newRow("regular log over a regular copy") << QStringLiteral("file") << QStringLiteral("file") << true;
}

void TestLogCopies::onlyRegularFilesAreCopied()
{
    QFETCH(QString, source);
    QFETCH(QString, destination);
    QFETCH(bool, copied);

    const QByteArray log = patternBytes(4000, 8);
    const QString sourcePath = m_configDir + QStringLiteral("/meeting.log");
    const QString copyPath = logsDir() + QStringLiteral("/meeting.log");
    QVERIFY(QDir().mkpath(logsDir()));
    QVERIFY(makeEntry(sourcePath, source, log));
    QVERIFY(makeEntry(copyPath, destination, "an old copy"));
    QVERIFY(writeFile(m_configDir + QStringLiteral("/chat.log"), "chat"));

    std::unique_ptr<QFile> zip = m_window->copyLogsAndZip();
    QVERIFY(zip);
    QStringList names;
    for (const auto& entry : zipEntries(zip->fileName()))
        names << entry.first;
    if (copied) {
        QCOMPARE(names, (QStringList{QStringLiteral("meeting.log"), QStringLiteral("chat.log")}));
        QCOMPARE(readFile(copyPath), log);
    } else {
        QCOMPARE(names, QStringList{QStringLiteral("chat.log")});
    }
    // What stood where the copy goes is still what it was.
    const QFileInfo copy(copyPath);
    if (destination == QStringLiteral("fifo"))
        QVERIFY(!copy.isFile() && copy.exists() && !copy.isDir());
    else if (destination == QStringLiteral("folder"))
        QVERIFY(copy.isDir());
    else if (!copied)
        QVERIFY(!copy.exists());
}

QTEST_MAIN(TestLogCopies)
#include "tst_logcopies.moc"
