// Small dumps that claim huge pictures or far time stamps, converted by the real program:
// each ends as it should, and the program's peak resident memory stays far below a
// gigabyte. The bound guards against the reader holding pictures or overlay pieces by the
// gigabyte; it is no measure of the converter's footprint.
#include "dumpbuilder.h"
#include "pictures.h"
#include "programrun.h"
#include "testfiles.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr qint64 kStart = 1000;
constexpr long kPeakMemoryBoundKb = 1024 * 1024;
const QString kParticipant = QStringLiteral("p1");

// Eight camera pictures of one participant in one 50 ms frame, each claiming 8192x8192.
QByteArray eightLargeCameraPictures(const QByteArray& data)
{
    DumpBuilder b;
    b.info().startTimestamp = kStart;
    QList<QByteArray> events{DumpBuilder::newParticipantEvent(kStart, kParticipant, QStringLiteral("Ann"))};
    for (int i = 0; i < 8; ++i)
        events << DumpBuilder::videoFrameEvent(kStart + 1 + i, kParticipant, 1, QImage::Format_RGB32, 8192, 8192, data);
    b.addChunk(events);
    return b.toByteArray();
}

// A damaged time stamp about 2,000,000,000 frames after the start.
QByteArray farFutureEvent()
{
    DumpBuilder b;
    b.info().startTimestamp = kStart;
    b.addChunk({DumpBuilder::newParticipantEvent(kStart, kParticipant, QStringLiteral("Ann")),
                DumpBuilder::setAudioStatusEvent(kStart + qint64(2000000000) * 50, kParticipant, 1, 0)});
    return b.toByteArray();
}

// One key frame of three 4K screens side by side, shared in the screen-share layout.
QByteArray wideScreenShare()
{
    DumpBuilder b;
    b.info().startTimestamp = kStart;
    const QByteArray key = Pictures::vp8KeyFrame(Pictures::solid(QSize(11520, 2160), Qt::green));
    b.addChunk({DumpBuilder::layoutChangeEvent(kStart, 1, 1),
                DumpBuilder::screensharingVideoFrameEvent(kStart + 10, 2, 11520, 2160, key, true),
                DumpBuilder::cursorPosEvent(kStart + 500, 5, 5)});
    return b.toByteArray();
}

} // namespace

class TestDamagedDumps : public QObject
{
    Q_OBJECT
private slots:
    void boundedMemory_data();
    void boundedMemory();
};

void TestDamagedDumps::boundedMemory_data()
{
    QTest::addColumn<QByteArray>("dump");
    QTest::addColumn<QStringList>("extraArgs");
    QTest::addColumn<int>("runMs");         // > 0: the run is stopped after this long, still busy
    QTest::addColumn<bool>("heavyUnderSanitizers");

    QTest::newRow("eight undecodable 8192x8192 camera pictures in one frame")
        << eightLargeCameraPictures(QByteArray("\xff\xd8not a jpeg")) << QStringList() << 0 << true;
    QTest::newRow("eight black 8192x8192 JPEG camera pictures in one frame")
        << eightLargeCameraPictures(Pictures::solidJpeg(QSize(8192, 8192), Qt::black, 50)) << QStringList() << 0
        << true;
    // Hours of repeated frames follow: only the first seconds are run.
    QTest::newRow("an event 2,000,000,000 frames ahead, with the duration overlay")
        << farFutureEvent() << QStringList{"--draw-timestamp", "true"} << 15000 << false;
    QTest::newRow("an 11520x2160 VP8 screen share") << wideScreenShare() << QStringList() << 0 << false;
}

void TestDamagedDumps::boundedMemory()
{
    QFETCH(QByteArray, dump);
    QFETCH(QStringList, extraArgs);
    QFETCH(int, runMs);
    QFETCH(bool, heavyUnderSanitizers);
#ifdef SUITE_SANITIZE
    // The sanitizers keep freed memory in quarantine and shadow every byte: pictures of
    // 256 MB then reach the bound without the reader holding more of them.
    if (heavyUnderSanitizers)
        QSKIP("the bound is for the plain build: the sanitizers' quarantine holds freed 256 MB pictures");
#else
    Q_UNUSED(heavyUnderSanitizers);
#endif

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString dumpPath = dir.filePath(QStringLiteral("rec_1.kzmeet"));
    QVERIFY(TestFiles::write(dumpPath, dump));

    ProgramRun::Options options;
    options.automation = QStringLiteral("no");
    if (runMs > 0)
        options.hangGuardMs = runMs;
    const ProgramRun run = ProgramRun::run(
        QStringLiteral(FRAMECAST_BINARY),
        QStringList{"--dump-location", dumpPath, "--video-location", dir.filePath(QStringLiteral("out"))} + extraArgs,
        options);

    if (runMs > 0) {
        QVERIFY2(run.crashed, "the run was expected to be still busy");
    } else {
        QVERIFY2(!run.crashed, qPrintable(run.err));
        QCOMPARE(run.exitCode, 0);
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("out.mov"))));
    }
    QVERIFY2(run.peakMemoryKb > 0 && run.peakMemoryKb < kPeakMemoryBoundKb,
             qPrintable(QStringLiteral("peak resident memory %1 kB").arg(run.peakMemoryKb)));
}

QTEST_MAIN(TestDamagedDumps)
#include "tst_damageddumps.moc"
