// Small dumps that claim huge pictures or far time stamps, converted by the real program:
// each ends as it should, and the program's peak resident memory stays far below a
// gigabyte. And a screen share wider than 8192 pixels, which converts. The bound guards against the reader holding pictures or overlay pieces by the
// gigabyte; it is no measure of the converter's footprint. It holds in the sanitizer build
// too (about half a gigabyte there).
//
// The system's record of a child's peak includes the memory of the test process at the
// moment it starts the child: each dump is therefore made just before its run, so that the
// test holds no more than one row's pictures (under the sanitizers, freed memory stays).
#include "dumpbuilder.h"
#include "mediaprobe.h"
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

// Converts the folder's "rec_1.kzmeet" into "out.mov"; runMs > 0 stops the run after that long.
ProgramRun convert(const QTemporaryDir& dir, const QStringList& extraArgs = {}, int runMs = 0)
{
    ProgramRun::Options options;
    options.automation = QStringLiteral("no");
    if (runMs > 0)
        options.hangGuardMs = runMs;
    return ProgramRun::run(QStringLiteral(FRAMECAST_BINARY),
                           QStringList{"--dump-location", dir.filePath(QStringLiteral("rec_1.kzmeet")),
                                       "--video-location", dir.filePath(QStringLiteral("out"))}
                               + extraArgs,
                           options);
}

enum class Dump { UndecodablePictures, BlackPictures, FarFuture };

QByteArray make(Dump dump)
{
    switch (dump) {
    case Dump::UndecodablePictures:
        return eightLargeCameraPictures(QByteArray("\xff\xd8not a jpeg"));
    case Dump::BlackPictures:
        return eightLargeCameraPictures(Pictures::solidJpeg(QSize(8192, 8192), Qt::black, 50));
    case Dump::FarFuture:
        return farFutureEvent();
    }
    return {};
}

} // namespace

class TestDamagedDumps : public QObject
{
    Q_OBJECT
private slots:
    void boundedMemory_data();
    void boundedMemory();
    void wideScreenShareConverts();
};

void TestDamagedDumps::boundedMemory_data()
{
    QTest::addColumn<Dump>("dump");
    QTest::addColumn<QStringList>("extraArgs");
    QTest::addColumn<int>("runMs");   // > 0: the run is stopped after this long, still busy

    QTest::newRow("eight undecodable 8192x8192 camera pictures in one frame")
        << Dump::UndecodablePictures << QStringList() << 0;
    QTest::newRow("eight black 8192x8192 JPEG camera pictures in one frame")
        << Dump::BlackPictures << QStringList() << 0;
    // Hours of repeated frames follow: only the first seconds are run.
    QTest::newRow("an event 2,000,000,000 frames ahead, with the duration overlay")
        << Dump::FarFuture << QStringList{"--draw-timestamp", "true"} << 15000;
}

void TestDamagedDumps::boundedMemory()
{
    QFETCH(Dump, dump);
    QFETCH(QStringList, extraArgs);
    QFETCH(int, runMs);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("rec_1.kzmeet")), make(dump)));

    const ProgramRun run = convert(dir, extraArgs, runMs);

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

// Three 4K screens side by side, sent as VP8: the share fills the share area's width.
void TestDamagedDumps::wideScreenShareConverts()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("rec_1.kzmeet")), wideScreenShare()));

    const ProgramRun run = convert(dir);
    QVERIFY2(!run.crashed, qPrintable(run.err));
    QCOMPARE(run.exitCode, 0);

    MediaProbe probe;
    QVERIFY2(probe.open(dir.filePath(QStringLiteral("out.mov"))), qPrintable(probe.errorString()));
    const QList<MediaProbe::Frame> frames = probe.decodeVideoFrames();
    QVERIFY(!frames.isEmpty());
    // Strip on top: 11520x2160 fitted into (0, 107, 1920, 972) is 1920x360 at y 413.
    const QImage& last = frames.last().image;
    for (const QRect& area : {QRect(20, 570, 40, 40), QRect(940, 570, 40, 40), QRect(1860, 570, 40, 40)})
        QVERIFY(MediaProbe::colourNear(MediaProbe::averageColour(last, area), Qt::green));
    QVERIFY(MediaProbe::colourNear(MediaProbe::averageColour(last, QRect(940, 200, 40, 40)), Qt::black));
}

QTEST_MAIN(TestDamagedDumps)
#include "tst_damageddumps.moc"
