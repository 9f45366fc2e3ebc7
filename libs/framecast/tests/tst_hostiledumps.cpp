// Small dumps that name many participants, sizes or pictures, converted by the real program.
// Memory and work follow what the canvas shows, not what the dump claims: every row converts
// with a peak resident memory far below a gigabyte (a guard against gigabytes, not a
// measure), and a row with a twin (the same dump with what it claims taken away or made
// small) takes at most twice as long as its twin, plus 3 seconds, both measured in this run.
//
// The system's record of a child's peak includes the memory of the test process at the
// moment it starts the child: each dump is made just before its run and released before it.
// Under the sanitizers the times say little, and the time rows only check the memory; the
// program then keeps only a little freed memory in AddressSanitizer's quarantine (256 MB by
// default, which a busy frame's freed pictures fill), so that its peak is its own.
#include "hostiledumps.h"
#include "programrun.h"
#include "testfiles.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace {

constexpr long kPeakMemoryBoundKb = 1024 * 1024;
constexpr qint64 kTwinSlackMs = 3000;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif
constexpr bool kTimesMeanSomething = !kUnderAddressSanitizer;

// The program's environment for AddressSanitizer: its options with a small quarantine.
QStringList sanitizerEnvironment()
{
    if (!kUnderAddressSanitizer)
        return {};
    QString options = qEnvironmentVariable("ASAN_OPTIONS");
    if (!options.isEmpty())
        options += QLatin1Char(':');
    return {QStringLiteral("ASAN_OPTIONS=") + options + QStringLiteral("quarantine_size_mb=16")};
}

using Maker = std::function<QByteArray()>;

struct Conversion
{
    ProgramRun run;
    qint64 elapsedMs = 0;
};

// Writes the dump into a folder of its own and converts it into "out.mov".
Conversion convert(const Maker& make)
{
    QTemporaryDir dir;
    const QString dump = dir.filePath(QStringLiteral("rec_1.kzmeet"));
    if (!dir.isValid() || !TestFiles::write(dump, make()))
        return {};
    ProgramRun::Options options;
    options.automation = QStringLiteral("no");
    options.environment = sanitizerEnvironment();
    QElapsedTimer timer;
    timer.start();
    Conversion conversion;
    conversion.run = ProgramRun::run(QStringLiteral(FRAMECAST_BINARY),
                                     {"--dump-location", dump, "--video-location", dir.filePath(QStringLiteral("out"))},
                                     options);
    conversion.elapsedMs = timer.elapsed();
    if (!QFile::exists(dir.filePath(QStringLiteral("out.mov"))))
        conversion.run.exitCode = -1;
    return conversion;
}

} // namespace

Q_DECLARE_METATYPE(Maker)

class TestHostileDumps : public QObject
{
    Q_OBJECT
private slots:
    void boundedByWhatShows_data();
    void boundedByWhatShows();
};

void TestHostileDumps::boundedByWhatShows_data()
{
    using namespace HostileDumps;
    QTest::addColumn<Maker>("dump");
    QTest::addColumn<Maker>("twin");   // empty: a memory row only

    // Each participant kept its 5792x5792 picture (134 MB) decoded from 584 bytes.
    QTest::newRow("10 participants with a JPEG claiming 5792x5792")
        << Maker([] { return largeJpegCameras(10); }) << Maker();
    QTest::newRow("30 participants with a JPEG claiming 5792x5792")
        << Maker([] { return largeJpegCameras(30); }) << Maker();
    // Each participant kept its own black stand-in of the claimed size.
    QTest::newRow("20 participants with undecodable data claiming 8192x(8192-i)")
        << Maker([] { return undecodableCameras(20); }) << Maker();
    // A decoder for every id, also for ids that never joined, kept to the end.
    QTest::newRow("VP8 key frames of 4096x4096 for 10 ids that never joined")
        << Maker([] { return vp8KeyFramesOfStrangers(10, QSize(4096, 4096)); }) << Maker();
    QTest::newRow("VP8 key frames of 4096x4096 for 40 ids that never joined")
        << Maker([] { return vp8KeyFramesOfStrangers(40, QSize(4096, 4096)); }) << Maker();
    // Every frame of every id was decoded, also for ids that never joined.
    QTest::newRow("40 ids that never joined, each with a 100-frame 640x480 VP8 stream")
        << Maker([] { return vp8StreamsOfStrangers(40, 100, QSize(640, 480)); })
        << Maker([] { return vp8StreamsOfStrangers(40, 100, QSize(640, 480), false); });
    // A decoder for every claimed size of one participant.
    QTest::newRow("one 4096x4096 VP8 key frame under 12 claimed sizes")
        << Maker([] { return vp8KeyFrameUnderManySizes(12, QSize(4096, 4096)); }) << Maker();
    // Pictures for an id that never joined were decoded, then dropped.
    QTest::newRow("100 JPEGs claiming 5792x5792 for an id that never joined")
        << Maker([] { return largeJpegsOfStranger(100); }) << Maker([] { return largeJpegsOfStranger(100, false); });
    // Every picture of one frame was decoded and drawn, though only the last shows.
    QTest::newRow("2,000 JPEG pictures of one participant in one frame")
        << Maker([] { return picturesInOneFrame(2000); }) << Maker([] { return picturesInOneFrame(1); });
    // Every return decoded the camera's whole kept stream again, from its key frame.
    QTest::newRow("a 1280x720 VP8 participant who leaves and rejoins every 200 ms")
        << Maker([] { return leavesAndRejoins(15, QSize(1280, 720)); })
        << Maker([] { return leavesAndRejoins(15, QSize(1280, 720), false); });
    QTest::newRow("a 1280x720 VP8 speaker who never joins, named in turn with a participant every 200 ms")
        << Maker([] { return speakerTakesTurns(15, QSize(1280, 720)); })
        << Maker([] { return speakerTakesTurns(15, QSize(1280, 720), false); });
    // Every naming decoded the named id's kept stream.
    QTest::newRow("4 ids that never join with a 4096x4096 VP8 key frame, named speaker in turn in every frame")
        << Maker([] { return keyFramesNamedInTurn(4, 10, QSize(4096, 4096)); })
        << Maker([] { return keyFramesNamedInTurn(4, 10, QSize(4096, 4096), false); });
    // Every kept stream was walked after every frame.
    QTest::newRow("100,000 ids that never join with a tiny VP8 key frame each, then a cursor move per frame")
        << Maker([] { return keyFramesOfManyStrangers(100000, 30); })
        << Maker([] { return keyFramesOfManyStrangers(100000, 30, false); });
    // Every id named within the frame kept its decoder until the frame ended.
    QTest::newRow("40 ids that never join with 4096x4096 VP8 key frames, all named speaker in one frame")
        << Maker([] { return strangersNamedInOneFrame(40, QSize(4096, 4096)); }) << Maker();
    // Every naming walked the whole open frame.
    QTest::newRow("20,000 ids that never join named speaker in one frame, each beside a VP8 frame of its own")
        << Maker([] { return namingsBesideStrangerFrames(20000); })
        << Maker([] { return namingsBesideStrangerFrames(20000, false); });
    // Cameras coming back in one frame pushed each other's decoders out at every picture: each
    // picture decoded its camera's whole kept stream again.
    QTest::newRow("34 VP8 cameras that join in one frame holding 16 pictures of each")
        << Maker([] { return camerasReturnInOneFrame(34, 2000, 16, ReturnBy::Join); })
        << Maker([] { return camerasReturnInOneFrame(34, 2000, 16, ReturnBy::JoinedAllAlong); });
    QTest::newRow("34 VP8 cameras named speaker in turn 16 times in one frame")
        << Maker([] { return camerasReturnInOneFrame(34, 2000, 16, ReturnBy::Speaker); })
        << Maker([] { return camerasReturnInOneFrame(34, 2000, 1, ReturnBy::Speaker); });
    // A key frame retired the stream before it by decoding all its kept frames at once and
    // keeping every picture until the frame was applied, though the camera had left.
    QTest::newRow("300 VP8 frames of 1920x1080 of a camera that left, then its key frame, in one frame")
        << Maker([] { return streamRetiredAfterLeaving(300, 1, QSize(1920, 1080)); })
        << Maker([] { return streamRetiredAfterLeaving(300, 1, QSize(1920, 1080), false); });
    QTest::newRow("5 rounds of 150 VP8 frames of 1920x1080 and a key frame of a camera that left, in one frame")
        << Maker([] { return streamRetiredAfterLeaving(150, 5, QSize(1920, 1080)); }) << Maker();
    // Every picture of a camera shown was held in its event until the frame was applied.
    QTest::newRow("400 VP8 pictures of 1280x720 of one participant in one frame")
        << Maker([] { return picturesOfOneCameraInOneFrame(400, QSize(1280, 720)); }) << Maker();
    // Every picture that the frame being applied asked for later than a decoder passed it kept
    // its pixels until it was drawn.
    QTest::newRow("200 VP8 pictures of 1920x1080 of a camera that joins, in runs whose time goes back")
        << Maker([] { return returningCameraInReverseRuns(200, QSize(1920, 1080)); })
        << Maker([] { return returningCameraInReverseRuns(200, QSize(1920, 1080), false); });
    // Each picture that the speaker view draws and the next one paints over kept its pixels
    // while the frame was applied, when the decoder passed it on the way to a later one.
    QTest::newRow("400 VP8 pictures of 1280x720 of a speaker who joins, in one frame in reverse order")
        << Maker([] { return speakerPicturesInReverseOrder(400, QSize(1280, 720)); }) << Maker();
    QTest::newRow("400 VP8 pictures of 1280x720 of the shared screen in one frame")
        << Maker([] { return sharePicturesInOneFrame(400, QSize(1280, 720)); }) << Maker();
    // Every cursor picture was decoded as it was read, 64 MB from a few hundred bytes of PNG.
    QTest::newRow("20 cursor pictures of 4096x4096 in one frame")
        << Maker([] { return cursorPicturesInOneFrame(20, 4096); }) << Maker();
    // Every full redraw scaled every tile from its full-size picture again.
    QTest::newRow("16 participants with 5000x5000 pictures, then 300 full redraws")
        << Maker([] { return picturesThenRedraws(QSize(5000, 5000), 300); })
        << Maker([] { return picturesThenRedraws(QSize(320, 180), 300); });
}

void TestHostileDumps::boundedByWhatShows()
{
    QFETCH(Maker, dump);
    QFETCH(Maker, twin);

    std::optional<Conversion> twinConversion;
    if (twin && kTimesMeanSomething) {
        twinConversion = convert(twin);
        QVERIFY2(!twinConversion->run.crashed, qPrintable(twinConversion->run.err));
        QCOMPARE(twinConversion->run.exitCode, 0);
    }

    const Conversion conversion = convert(dump);
    QVERIFY2(!conversion.run.crashed, qPrintable(conversion.run.err));
    QCOMPARE(conversion.run.exitCode, 0);
    QVERIFY2(conversion.run.peakMemoryKb > 0 && conversion.run.peakMemoryKb < kPeakMemoryBoundKb,
             qPrintable(QStringLiteral("peak resident memory %1 kB").arg(conversion.run.peakMemoryKb)));

    if (twinConversion) {
        const qint64 bound = 2 * twinConversion->elapsedMs + kTwinSlackMs;
        QVERIFY2(conversion.elapsedMs <= bound,
                 qPrintable(QStringLiteral("%1 ms, its twin %2 ms").arg(conversion.elapsedMs).arg(twinConversion->elapsedMs)));
    }
}

QTEST_MAIN(TestHostileDumps)
#include "tst_hostiledumps.moc"
