// Dumps that the reader's fuzzing turned up, kept as ordinary regression cases. Each runs
// the real reader on a small dump made with the dump builder and the VP8 encoder.
//
// oversizedVp8KeyFrame: a VP8 key frame carries its own picture size, which the decoder
// allocates for whatever the event header says; a few hundred bytes claiming 16383x16383
// made the reader allocate over a gigabyte (four reference frames and the ARGB picture).
// The limit is an area, so that wide screens (three 4K screens side by side) still decode.
//
// undecodablePicturesShareOneStandIn: camera pictures whose JPEG data does not decode get a
// black stand-in of the header's size; eight 8192x8192 ones in one frame held 2 GB. The
// stand-in of a camera larger than the canvas is made at the largest size it can be drawn
// at, and one stand-in serves every such picture in a row.
//
// farFutureRunComesPieceByPiece: with the duration overlay, a time stamp about
// 2,000,000,000 frames ahead made the reader list 10^8 one-second pieces (2 GB) before
// handing the first one over.
#include "consolelog.h"
#include "dumpbuilder.h"
#include "pictures.h"
#include "recreator.h"
#include "testfiles.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr qint64 kStart = 1000;
const QString kDecodeError = QStringLiteral("../../../libs/framecast/vp8decoder.cpp:28 Error decoding VP8 frame");

// A key frame of a small picture whose own size field says width x height (14 bits each).
QByteArray keyFrameClaiming(int width, int height)
{
    QByteArray frame = Pictures::vp8KeyFrame(Pictures::solid(QSize(32, 24), Qt::red));
    // Frame tag (3 bytes), start code 9d 01 2a, then width and height, little-endian.
    frame[6] = char(width & 0xff);
    frame[7] = char((width >> 8) & 0x3f);
    frame[8] = char(height & 0xff);
    frame[9] = char((height >> 8) & 0x3f);
    return frame;
}

QByteArray cameraDump(const QByteArray& frame)
{
    DumpBuilder b;
    b.info().startTimestamp = kStart;
    b.addChunk({DumpBuilder::newParticipantEvent(kStart, QStringLiteral("p1"), QStringLiteral("Ann")),
                DumpBuilder::videoFrameEvent(kStart + 10, QStringLiteral("p1"), 2, 0, 32, 24, frame, true),
                DumpBuilder::setAudioStatusEvent(kStart + 200, QStringLiteral("p1"), 1, 0)});
    return b.toByteArray();
}

QByteArray screenDump(const QByteArray& frame)
{
    DumpBuilder b;
    b.info().startTimestamp = kStart;
    b.addChunk({DumpBuilder::layoutChangeEvent(kStart, 1, 1),
                DumpBuilder::screensharingVideoFrameEvent(kStart + 10, 2, 32, 24, frame, true),
                DumpBuilder::cursorPosEvent(kStart + 200, 5, 5)});
    return b.toByteArray();
}

// A real key frame of three 4K screens side by side, made once (libvpx takes seconds for it).
const QByteArray& wideScreenKeyFrame()
{
    static const QByteArray frame = Pictures::vp8KeyFrame(Pictures::solid(QSize(11520, 2160), Qt::green));
    return frame;
}

QByteArray wideScreenDump()
{
    DumpBuilder b;
    b.info().startTimestamp = kStart;
    b.addChunk({DumpBuilder::layoutChangeEvent(kStart, 1, 1),
                DumpBuilder::screensharingVideoFrameEvent(kStart + 10, 2, 11520, 2160, wideScreenKeyFrame(), true),
                DumpBuilder::cursorPosEvent(kStart + 200, 5, 5)});
    return b.toByteArray();
}

struct Outcome
{
    QList<QImage> pictures;   // of the VP8 events, in order
    QImage lastHandedOver;
    bool error = false;
    QStringList errLines;
};

Outcome readDump(const QString& path)
{
    Outcome outcome;
    QSharedPointer<Recreator> reader = Recreator::Create(path, Recreator::RecreateOptions{});
    QObject::connect(reader.data(), &Recreator::videoFrame, reader.data(),
                     [&outcome](const QImage& picture) { outcome.lastHandedOver = picture; }, Qt::DirectConnection);
    reader->setEventObserver([&outcome](const Event& event, qint64, int) {
        if (event.type == HeaderType::VideoFrame)
            outcome.pictures.append(event.data.value<VideoFrame>().image);
        else if (event.type == HeaderType::ScreensharingVideoFrame)
            outcome.pictures.append(event.data.value<ScreensharingVideoFrame>().image);
    });
    QObject::connect(reader.data(), &Recreator::error, reader.data(), [&outcome] { outcome.error = true; },
                     Qt::DirectConnection);
    ConsoleLog::startCapture();
    reader->start();
    reader->wait();
    for (const ConsoleLog::Line& line : ConsoleLog::stopCapture()) {
        if (line.channel == ConsoleLog::Channel::Err)
            outcome.errLines.append(line.text);
    }
    return outcome;
}

} // namespace

class TestFuzzRegressions : public QObject
{
    Q_OBJECT
private slots:
    void oversizedVp8KeyFrame_data();
    void oversizedVp8KeyFrame();
    void wideScreenShareShows();
    void undecodablePicturesShareOneStandIn();
    void farFutureRunComesPieceByPiece();
};

void TestFuzzRegressions::oversizedVp8KeyFrame_data()
{
    QTest::addColumn<QByteArray>("dump");
    QTest::addColumn<QSize>("decoded");     // invalid: the picture is not expected to decode
    QTest::addColumn<QString>("refusal");   // empty: not refused for its size

    const QString tooLarge = kDecodeError + QStringLiteral("7Frame size %1 is larger than 8192x8192");
    QTest::newRow("camera key frame of its own size")
        << cameraDump(keyFrameClaiming(32, 24)) << QSize(32, 24) << QString();
    QTest::newRow("camera key frame claiming 16383x16383")
        << cameraDump(keyFrameClaiming(16383, 16383)) << QSize() << tooLarge.arg("16383x16383");
    QTest::newRow("camera key frame claiming 16383x4097, just over the area")
        << cameraDump(keyFrameClaiming(16383, 4097)) << QSize() << tooLarge.arg("16383x4097");
    QTest::newRow("camera key frame claiming 9000x8000")
        << cameraDump(keyFrameClaiming(9000, 8000)) << QSize() << tooLarge.arg("9000x8000");
    // Sides over 8192 inside the area are no reason to refuse: the decoder has the last word.
    QTest::newRow("camera key frame claiming 8200x24") << cameraDump(keyFrameClaiming(8200, 24)) << QSize() << QString();
    QTest::newRow("camera key frame claiming 32x9000") << cameraDump(keyFrameClaiming(32, 9000)) << QSize() << QString();
    QTest::newRow("screen key frame of its own size")
        << screenDump(keyFrameClaiming(32, 24)) << QSize(32, 24) << QString();
    QTest::newRow("screen key frame claiming 16383x16383")
        << screenDump(keyFrameClaiming(16383, 16383)) << QSize() << tooLarge.arg("16383x16383");
    QTest::newRow("screen key frame of three 4K screens") << wideScreenDump() << QSize(11520, 2160) << QString();
}

void TestFuzzRegressions::oversizedVp8KeyFrame()
{
    QFETCH(QByteArray, dump);
    QFETCH(QSize, decoded);
    QFETCH(QString, refusal);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("rec_1.kzmeet"));
    QVERIFY(TestFiles::write(path, dump));

    const Outcome outcome = readDump(path);
    QCOMPARE(outcome.pictures.size(), 1);
    if (decoded.isValid()) {
        QCOMPARE(outcome.pictures.first().size(), decoded);
        QVERIFY(!outcome.error);
        QCOMPARE(outcome.errLines, QStringList());
        return;
    }
    if (refusal.isEmpty()) {
        for (const QString& line : outcome.errLines)
            QVERIFY2(!line.contains(QStringLiteral("is larger than")), qPrintable(line));
        return;
    }
    // Refused from its size alone, before libvpx allocates anything for it: no picture, the
    // decoder's line, and the job fails like any frame that does not decode.
    QVERIFY(outcome.pictures.first().isNull());
    QVERIFY(outcome.error);
    QCOMPARE(outcome.errLines, QStringList{refusal});
}

// The wide share fills the share area's width on the canvas.
void TestFuzzRegressions::wideScreenShareShows()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("rec_1.kzmeet"));
    QVERIFY(TestFiles::write(path, wideScreenDump()));

    const Outcome outcome = readDump(path);
    QVERIFY(!outcome.error);
    const QImage& canvas = outcome.lastHandedOver;
    QCOMPARE(canvas.size(), QSize(1920, 1080));
    // Strip on top: 1920x360 fitted into (0, 107, 1920, 972), centred at y 107 + 306.
    for (const QPoint at : {QPoint(5, 593), QPoint(960, 593), QPoint(1914, 593)}) {
        const QColor colour = canvas.pixelColor(at);
        QVERIFY2(colour.green() > 200 && colour.red() < 60 && colour.blue() < 60,
                 qPrintable(QStringLiteral("%1,%2: %3").arg(at.x()).arg(at.y()).arg(colour.name())));
    }
    QCOMPARE(canvas.pixelColor(960, 200), QColor(Qt::black));
}

void TestFuzzRegressions::undecodablePicturesShareOneStandIn()
{
    DumpBuilder b;
    b.info().startTimestamp = kStart;
    QList<QByteArray> events{DumpBuilder::newParticipantEvent(kStart, QStringLiteral("p1"), QStringLiteral("Ann"))};
    // One picture per frame: within one frame only the last picture would be decoded.
    for (int i = 0; i < 8; ++i)
        events << DumpBuilder::videoFrameEvent(kStart + 1 + i * 50, QStringLiteral("p1"), 1, QImage::Format_RGB32,
                                               8192, 8192, QByteArray("\xff\xd8not a jpeg"));
    b.addChunk(events);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("rec_1.kzmeet"));
    QVERIFY(b.writeTo(path));

    QList<QImage> pictures;
    QSharedPointer<Recreator> reader = Recreator::Create(path, Recreator::RecreateOptions{});
    reader->setEventObserver([&pictures](const Event& event, qint64, int) {
        if (event.type == HeaderType::VideoFrame)
            pictures.append(event.data.value<VideoFrame>().image);
    });
    reader->start();
    reader->wait();

    QCOMPARE(pictures.size(), 8);
    for (const QImage& picture : std::as_const(pictures)) {
        QCOMPARE(picture.size(), QSize(1058, 1058));
        QCOMPARE(picture.format(), QImage::Format_RGB32);
        QCOMPARE(picture.cacheKey(), pictures.first().cacheKey());   // one picture, shared
    }
    QCOMPARE(pictures.first().pixel(529, 529), qRgb(0, 0, 0));
}

void TestFuzzRegressions::farFutureRunComesPieceByPiece()
{
    DumpBuilder b;
    b.info().startTimestamp = kStart;
    b.addChunk({DumpBuilder::newParticipantEvent(kStart, QStringLiteral("p1"), QStringLiteral("Ann")),
                DumpBuilder::setAudioStatusEvent(kStart + qint64(2000000000) * 50, QStringLiteral("p1"), 1, 0)});
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("rec_1.kzmeet"));
    QVERIFY(b.writeTo(path));

    // Stop after a few pieces, as a user pressing Stop would.
    QList<std::pair<qint64, int>> pieces;
    QSharedPointer<Recreator> reader = Recreator::Create(path, Recreator::RecreateOptions{true});
    Recreator* running = reader.data();
    QObject::connect(
        running, &Recreator::videoFrame, running,
        [&pieces, running](const QImage&, qint64 frameIndex, int repeat) {
            pieces.append({frameIndex, repeat});
            if (pieces.size() == 5)
                running->cancel();
        },
        Qt::DirectConnection);
    reader->start();
    QVERIFY(reader->wait(60000));

    // Frame 0, then the quiet run from frame 1 in one-second pieces.
    QCOMPARE(pieces, (QList<std::pair<qint64, int>>{{0, 1}, {1, 19}, {20, 20}, {40, 20}, {60, 20}}));
}

QTEST_MAIN(TestFuzzRegressions)
#include "tst_fuzzregressions.moc"
