// The conversion driver in this process: pairing of recordings with audio files, the job
// list of a folder, refused dumps releasing their encoders at once, destroying the
// converter while its threads run, and an encoder that ends while its reader is inside it.
#include "converter.h"
#include "converterdialog.h"
#include "dumpbuilder.h"
#include "pictures.h"
#include "testfiles.h"
#include "writer.h"

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSemaphore>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr qint64 kStart = 5000000;

// Paths of the files this process holds open.
QStringList openFiles()
{
    QStringList paths;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo& fd : fds.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        paths.append(fd.symLinkTarget());
    return paths;
}

// A camera picture, an hour without events, then a few events: minutes of work for the pair.
// With `unsupportedAudio` an audio frame of a type the reader does not know comes first: the
// reader reports an error and goes on.
bool writeHourLongDump(const QString& path, bool unsupportedAudio = false)
{
    DumpBuilder builder;
    builder.info().startTimestamp = kStart;
    QList<QByteArray> first{DumpBuilder::newParticipantEvent(kStart, "p1", "Ann")};
    if (unsupportedAudio)
        first.append(DumpBuilder::audioFrameEvent(kStart + 5, 7, QByteArray(64, '\0')));
    first.append(DumpBuilder::videoFrameEvent(kStart + 10, "p1", 1, QImage::Format_RGB32, 320, 240,
                                              Pictures::solidJpeg(QSize(320, 240), Qt::red)));
    builder.addChunk(first);
    QList<QByteArray> later;
    for (int i = 0; i < 100; ++i)
        later.append(DumpBuilder::setAudioStatusEvent(kStart + 3600 * 1000 + i * 50, "p1", 1, i % 2));
    builder.addChunk(later);
    return builder.writeTo(path);
}

// Holds the first producer that calls Writer::addVideoFrame inside that call until the test
// lets it go, and notes when that writer's thread has ended.
struct HeldProducer
{
    static inline QSemaphore held{0};
    static inline QSemaphore letGo{0};
    static inline QAtomicInt first{1};
    static inline QAtomicInt writerEnded{0};

    static void hold(Writer* writer)
    {
        if (!first.testAndSetOrdered(1, 0))
            return;
        QObject::connect(writer, &QThread::finished, writer, [] { writerEnded.storeRelease(1); },
                         Qt::DirectConnection);
        held.release();
        letGo.tryAcquire(1, 120000);   // hang guard only
    }
};

} // namespace

class TestConversionDriver : public QObject
{
    Q_OBJECT
private slots:
    void filesMatch_data();
    void filesMatch();
    void scanRecordings();
    void overallProgress_data();
    void overallProgress();
    void elapsedText_data();
    void elapsedText();
    void refusedDumpsReleaseTheirEncoders();
    void destroyedWhileConverting();
    void everyErrorReportIsListed();
    void encoderOutlivesHeldReader_data();
    void encoderOutlivesHeldReader();
};

void TestConversionDriver::filesMatch_data()
{
    QTest::addColumn<QString>("dump");
    QTest::addColumn<QString>("audio");
    QTest::addColumn<bool>("match");

    QTest::newRow("long ids") << "rec-ABCDEF12.kzmeet" << "audio_onlyABCDEF34.wav" << true;
    QTest::newRow("one character") << "rec_1.kzmeet" << "audio_only1.wav" << true;
    QTest::newRow("shifted by the separator") << "rec_2023.kzmeet" << "audio_only_2023.m4a" << false;
    QTest::newRow("no id in the dump name") << "rec.kzmeet" << "audio_only1.wav" << false;
    QTest::newRow("case differs") << "rec_a.kzmeet" << "audio_onlyA.wav" << false;
    QTest::newRow("other ids") << "rec_1.kzmeet" << "audio_only2.wav" << false;
    QTest::newRow("audio name without extension") << "rec_1.kzmeet" << "audio_only1" << false;
    QTest::newRow("empty dump name") << "" << "audio_only1.wav" << false;
    QTest::newRow("empty audio name") << "rec_1.kzmeet" << "" << false;
    // The README's examples: ids are compared without their last two characters.
    QTest::newRow("last two characters differ") << "rec_100.kzmeet" << "audio_only101.m4a" << true;
    QTest::newRow("same id") << "rec_101.kzmeet" << "audio_only101.m4a" << true;
    QTest::newRow("two-character id") << "rec_12.kzmeet" << "audio_only12.wav" << false;
    QTest::newRow("case differs in a longer id") << "rec_ab1.kzmeet" << "audio_onlyAB1.wav" << false;
}

void TestConversionDriver::filesMatch()
{
    QFETCH(QString, dump);
    QFETCH(QString, audio);
    QFETCH(bool, match);
    QCOMPARE(Converter::filesMatch(dump, audio), match);
}

void TestConversionDriver::scanRecordings()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.path();
    for (const char* name : {"rec_1.kzmeet", "audio_only1.wav", "audio_only1.mp3", "rec-ABCDEF12.kzmeet",
                             "audio_onlyABCDEF34.wav", "Rec_b.kzmeet", "rec_a.kzmeet", "rec.kzmeet",
                             "audio_onlyZZ.wav", "notes.txt", ".rec_hidden.kzmeet", "rec_1.mov"})
        QVERIFY(TestFiles::write(folder + "/" + name, QByteArray(10, 'x')));
    QVERIFY(QDir(folder).mkdir(QStringLiteral("rec_folder.kzmeet")));

    Converter converter;
    const QList<ConversionJob> jobs = converter.scanRecordings(folder);

    // Paired jobs in the order of their audio files (the first matching audio file takes the
    // dump), then the other dumps in name order without regard to case.
    const QList<QStringList> expected{
        {"rec_1.kzmeet", "audio_only1.mp3", "rec_1"},
        {"rec-ABCDEF12.kzmeet", "audio_onlyABCDEF34.wav", "rec-ABCDEF12"},
        {"rec.kzmeet", "", "rec"},
        {"rec_a.kzmeet", "", "rec_a"},
        {"Rec_b.kzmeet", "", "Rec_b"},
    };
    QCOMPARE(jobs.size(), expected.size());
    for (int i = 0; i < jobs.size(); ++i) {
        QCOMPARE(jobs[i].dump, folder + "/" + expected[i][0]);
        QCOMPARE(jobs[i].audio, expected[i][1].isEmpty() ? QString() : folder + "/" + expected[i][1]);
        QCOMPARE(jobs[i].video, QFileInfo(folder).absoluteFilePath() + "/" + expected[i][2]);
    }
}

void TestConversionDriver::overallProgress_data()
{
    QTest::addColumn<double>("percent");
    QTest::addColumn<qint64>("doneBytes");
    QTest::addColumn<qint64>("currentBytes");
    QTest::addColumn<qint64>("totalBytes");
    QTest::addColumn<double>("overall");

    // Dumps of 100 and 300 bytes.
    QTest::newRow("second job at half") << 50.0 << qint64(100) << qint64(300) << qint64(400) << 62.0;
    QTest::newRow("first job at half") << 50.0 << qint64(0) << qint64(100) << qint64(400) << 12.0;
    QTest::newRow("second job done") << 100.0 << qint64(100) << qint64(300) << qint64(400) << 100.0;
    QTest::newRow("second job starts") << 0.0 << qint64(100) << qint64(300) << qint64(400) << 25.0;
    // A dump that did not exist when its job was taken counts 0 bytes.
    QTest::newRow("empty current dump") << 70.0 << qint64(100) << qint64(0) << qint64(400) << 25.0;
    QTest::newRow("single dump, rounded down") << 99.9 << qint64(0) << qint64(1000) << qint64(1000) << 99.0;
    // Dumps of several gigabytes do not overflow.
    QTest::newRow("large dumps") << 50.0 << qint64(6) * 1024 * 1024 * 1024 << qint64(4) * 1024 * 1024 * 1024
                                 << qint64(12) * 1024 * 1024 * 1024 << 66.0;
}

void TestConversionDriver::overallProgress()
{
    QFETCH(double, percent);
    QFETCH(qint64, doneBytes);
    QFETCH(qint64, currentBytes);
    QFETCH(qint64, totalBytes);
    QFETCH(double, overall);
    QCOMPARE(Converter::overallProgress(percent, doneBytes, currentBytes, totalBytes), overall);
}

void TestConversionDriver::elapsedText_data()
{
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<QString>("text");

    QTest::newRow("under a second") << qint64(999) << "00:00:00";
    QTest::newRow("one of each") << qint64(3661000) << "01:01:01";
    QTest::newRow("last second of the day") << qint64(24 * 3600 * 1000 - 1) << "23:59:59";
    QTest::newRow("a whole day") << qint64(24 * 3600 * 1000) << "";
    QTest::newRow("several days") << qint64(5) * 24 * 3600 * 1000 << "";
    QTest::newRow("clock set back") << qint64(-1) << "";
}

void TestConversionDriver::elapsedText()
{
    QFETCH(qint64, elapsedMs);
    QFETCH(QString, text);
    const QString shown = Converter::elapsedText(elapsedMs);
    QCOMPARE(shown, text);
}

// Every dump of the folder fails the header check: each job's encoder (made before the
// check, with its temporary video) is released at once, its temporary video removed, and
// the lock released.
void TestConversionDriver::refusedDumpsReleaseTheirEncoders()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QStringList names{"rec_1.kzmeet", "rec_2.kzmeet", "rec_3.kzmeet"};
    for (const QString& name : names) {
        DumpBuilder wrong;
        wrong.header().versionMajor = 2;
        wrong.addChunk({DumpBuilder::newParticipantEvent(0, "p1", "Ann")});
        QVERIFY(wrong.writeTo(dir.filePath(name)));
    }

    Converter converter;
    Converter::ConverterData data;
    data.directoryLocation = dir.path();
    converter.start(data);

    // Nothing of the three encoders stays open.
    for (const QString& path : openFiles())
        QVERIFY2(!path.endsWith(QLatin1String(".mov.tmp")), qPrintable(path));
    for (const QString& name : names) {
        QVERIFY(!QFileInfo::exists(dir.filePath(QFileInfo(name).completeBaseName() + ".mov.tmp")));
        QVERIFY(!QFileInfo::exists(dir.filePath(name + ".lock")));
    }

    // The error page names the three dumps in job order.
    ConverterDialog* dialog = converter.progressDialog();
    auto* pages = dialog->findChild<QStackedWidget*>(QStringLiteral("stackedWidget"));
    QVERIFY(pages);
    QCOMPARE(pages->currentIndex(), 1);
    auto* message = dialog->findChild<QLabel*>(QStringLiteral("lblErrorMsg"));
    QVERIFY(message);
    QCOMPARE(message->text(), QStringLiteral("There was a problem converting the following files: "
                                             "rec_1.kzmeet\nrec_2.kzmeet\nrec_3.kzmeet\n"));
}

// The converter is destroyed while its reader and encoder work on an hour-long recording:
// both threads are ended first (a destroyed running QThread aborts the program), the
// partial video is removed once the encoder has closed it, and the lock is released.
void TestConversionDriver::destroyedWhileConverting()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString dumpPath = dir.filePath("rec_1.kzmeet");
    QVERIFY(writeHourLongDump(dumpPath));

    auto converter = std::make_unique<Converter>();
    Converter::ConverterData data;
    data.dumpLocation = dumpPath;
    data.videoLocation = dir.filePath("out");
    data.deleteDumpFile = true;
    converter->start(data);
    QVERIFY(QFileInfo::exists(dumpPath + ".lock"));
    QTest::qWait(300);   // let both threads get going
    QVERIFY(QFileInfo::exists(dumpPath + ".lock"));

    converter.reset();
    QVERIFY(!QFileInfo::exists(dumpPath + ".lock"));
    QVERIFY(QFileInfo::exists(dumpPath));
    QVERIFY(!QFileInfo::exists(dir.filePath("out.mov.tmp")));
    QVERIFY(!QFileInfo::exists(dir.filePath("out.mov")));
}

// Three error reports reach the driver before the cancelled pair has ended: the job fails
// once but its dump is named three times; the dump stays, and the temporary video and the
// lock go once both threads have ended.
void TestConversionDriver::everyErrorReportIsListed()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString dumpPath = dir.filePath("rec_1.kzmeet");
    QVERIFY(writeHourLongDump(dumpPath));

    Converter converter;
    Converter::ConverterData data;
    data.dumpLocation = dumpPath;
    data.videoLocation = dir.filePath("out");
    data.deleteDumpFile = true;
    converter.start(data);
    QVERIFY(QFileInfo::exists(dumpPath + ".lock"));
    for (int i = 0; i < 3; ++i)
        converter.onError(QStringLiteral("report %1").arg(i));

    ConverterDialog* dialog = converter.progressDialog();
    auto* pages = dialog->findChild<QStackedWidget*>(QStringLiteral("stackedWidget"));
    QVERIFY(pages);
    QTRY_COMPARE_WITH_TIMEOUT(pages->currentIndex(), 1, 120000);   // hang guard only
    auto* message = dialog->findChild<QLabel*>(QStringLiteral("lblErrorMsg"));
    QVERIFY(message);
    QCOMPARE(message->text(), QStringLiteral("There was a problem converting the following files: "
                                             "rec_1.kzmeet\nrec_1.kzmeet\nrec_1.kzmeet\n"));
    QVERIFY(!QFileInfo::exists(dumpPath + ".lock"));
    QVERIFY(QFileInfo::exists(dumpPath));
    QVERIFY(!QFileInfo::exists(dir.filePath("out.mov.tmp")));
    QVERIFY(!QFileInfo::exists(dir.filePath("out.mov")));
}

// Stop, or an error report, ends the encoder while the reader is still inside its
// addVideoFrame: the driver keeps the encoder (its queue, its conversion pool) until the
// reader has left it and finished, and the job still ends as a stopped or failed one. The
// sanitizer build catches any use of a released encoder.
void TestConversionDriver::encoderOutlivesHeldReader_data()
{
    QTest::addColumn<bool>("stop");   // false: the reader reports an unsupported audio frame
    QTest::newRow("stop") << true;
    QTest::newRow("error report") << false;
}

void TestConversionDriver::encoderOutlivesHeldReader()
{
    QFETCH(bool, stop);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString dumpPath = dir.filePath("rec_1.kzmeet");
    QVERIFY(writeHourLongDump(dumpPath, !stop));

    HeldProducer::held.tryAcquire(HeldProducer::held.available());
    HeldProducer::letGo.tryAcquire(HeldProducer::letGo.available());
    HeldProducer::first.storeRelease(1);
    HeldProducer::writerEnded.storeRelease(0);
    Writer::setProducerHookForTests(&HeldProducer::hold);

    Converter converter;
    // Whatever happens, the reader is let go before the converter waits for it.
    const auto unhook = qScopeGuard([] {
        Writer::setProducerHookForTests(nullptr);
        HeldProducer::letGo.release();
    });
    Converter::ConverterData data;
    data.dumpLocation = dumpPath;
    data.videoLocation = dir.filePath("out");
    data.deleteDumpFile = true;
    converter.start(data);
    QVERIFY(HeldProducer::held.tryAcquire(1, 60000));

    if (stop)
        converter.onStopClicked();
    // The encoder ends first, and the driver handles its end while the reader is still held.
    QTRY_VERIFY_WITH_TIMEOUT(HeldProducer::writerEnded.loadAcquire() == 1, 60000);
    QTest::qWait(100);
    HeldProducer::letGo.release();
    QVERIFY(HeldProducer::first.loadAcquire() == 0);

    ConverterDialog* dialog = converter.progressDialog();
    auto* pages = dialog->findChild<QStackedWidget*>(QStringLiteral("stackedWidget"));
    QVERIFY(pages);
    if (stop) {
        // The run ends: the dialog closes (the lock of a stopped run goes with the converter).
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), 60000);
        QCOMPARE(pages->currentIndex(), 0);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(pages->currentIndex(), 1, 60000);
        auto* message = dialog->findChild<QLabel*>(QStringLiteral("lblErrorMsg"));
        QVERIFY(message);
        QCOMPARE(message->text(),
                 QStringLiteral("There was a problem converting the following files: rec_1.kzmeet\n"));
        QVERIFY(!QFileInfo::exists(dumpPath + ".lock"));
    }
    QVERIFY(QFileInfo::exists(dumpPath));
    QVERIFY(!QFileInfo::exists(dir.filePath("out.mov.tmp")));
    QVERIFY(!QFileInfo::exists(dir.filePath("out.mov")));
}

int main(int argc, char* argv[])
{
    // The converter reads the client's settings: give it an empty store of its own.
    QTemporaryDir config;
    if (!config.isValid())
        return 2;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QApplication app(argc, argv);
    TestConversionDriver test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_conversion_driver.moc"
