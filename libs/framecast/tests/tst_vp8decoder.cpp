// VP8 decoding with frames from libvpx's own encoder: pictures against their sources,
// the reader's one decoder per stream, skipped and damaged frames, cameras larger than the
// canvas, and decoders that go with their participants.

#include "consolelog.h"
#include "dumpbuilder.h"
#include "mediaprobe.h"
#include "picturescaling.h"
#include "pictures.h"
#include "recreator.h"
#include "testfiles.h"
#include "vp8decoder.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Largest difference of one colour channel between the decoded picture and its source,
// over points away from colour edges (where VP8's 4:2:0 chroma blurs by design).
int largestDifference(const QImage& decoded, const QImage& source, int margin)
{
    int worst = 0;
    const QImage src = source.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < src.height(); y += 3) {
        for (int x = 0; x < src.width(); x += 3) {
            // only points whose neighbourhood is one colour
            const QRgb c = src.pixel(x, y);
            bool flat = true;
            for (int dy = -margin; dy <= margin && flat; dy += margin)
                for (int dx = -margin; dx <= margin && flat; dx += margin) {
                    const int nx = qBound(0, x + dx, src.width() - 1), ny = qBound(0, y + dy, src.height() - 1);
                    flat = src.pixel(nx, ny) == c;
                }
            if (!flat)
                continue;
            const QRgb d = decoded.pixel(x, y);
            worst = qMax(worst, qAbs(qRed(d) - qRed(c)));
            worst = qMax(worst, qAbs(qGreen(d) - qGreen(c)));
            worst = qMax(worst, qAbs(qBlue(d) - qBlue(c)));
            if (qAlpha(d) != 255)
                return 1000;
        }
    }
    return worst;
}

// A reader whose model holds the participant "p1": cameras of other ids are seen by nobody.
class ProbeRecreator : public Recreator
{
public:
    ProbeRecreator() : Recreator(QString(), {})
    {
        Participant p1;
        p1.id = QStringLiteral("p1");
        p1.name = QStringLiteral("Ann");
        participants.insert(p1.id, p1);
        settleVp8Streams();
    }
    using Recreator::decoders;

    QStringList errors;
    QStringList lines;

    // Decodes one whole event (header included) the way the reader does.
    Event decode(const QByteArray& bytes)
    {
        EventStream events(bytes);
        const EventHeader header = events.readHeader();
        auto connection = QObject::connect(this, &Recreator::error, this, [this](const QString& r) { errors << r; });
        ConsoleLog::startCapture();
        Event event = getNextEvent(events.stream(), header.type);
        for (const ConsoleLog::Line& line : ConsoleLog::stopCapture())
            lines << (line.channel == ConsoleLog::Channel::Err ? QStringLiteral("stderr: ") : QString()) + line.text;
        QObject::disconnect(connection);
        if (events.pos() != bytes.size())
            qFatal("the event was not read to its end");
        return event;
    }
    QImage camera(const QString& id, const QSize& size, const QByteArray& frame)
    {
        const bool key = Pictures::isVp8KeyFrame(frame);
        return decode(DumpBuilder::videoFrameEvent(0, id, 2, 0, size.width(), size.height(), frame, key))
            .data.value<VideoFrame>()
            .image;
    }
};

using Script = QStringList;   // "K640x480" key frame, "D640x480" other frame, of the stream under test

} // namespace

class TestVP8Decoder : public QObject
{
    Q_OBJECT

private slots:
    void decodesToSource_data();
    void decodesToSource();
    void decoderPerStream_data();
    void decoderPerStream();
    void deltaBeforeKeyIsSkipped();
    void sizeChangeRestartsDecoder();
    void strangerGetsNoDecoder();
    void largeCameraComesReduced_data();
    void largeCameraComesReduced();
    void decoderGoesWithParticipant();
    void damagedFrameReportsAndRecovers();
    void emptyFrameKeepsPicture();
    void hiddenFrameKeepsPicture();
};

void TestVP8Decoder::decodesToSource_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QList<QImage>>("pictures");   // the first becomes a key frame, the rest delta frames

    const QSize small(320, 240), wide(640, 360);
    QTest::newRow("one key frame, one colour") << small << QList<QImage>{Pictures::solid(small, QColor(200, 40, 40))};
    QTest::newRow("key frame, four quadrants")
        << wide << QList<QImage>{Pictures::quadrants(wide, Qt::red, Qt::green, Qt::blue, Qt::white)};
    QTest::newRow("key then delta frames")
        << small
        << QList<QImage>{Pictures::solid(small, Qt::black),
                         Pictures::quadrants(small, Qt::yellow, Qt::cyan, Qt::magenta, Qt::gray),
                         Pictures::checkerboard(small, Qt::white, Qt::darkBlue, 40),
                         Pictures::solid(small, QColor(30, 160, 90))};
}

void TestVP8Decoder::decodesToSource()
{
    QFETCH(QSize, size);
    QFETCH(QList<QImage>, pictures);

    Pictures::Vp8Encoder encoder(size, 20, 4000);
    QVERIFY(encoder.isValid());
    VP8Decoder decoder;
    QCOMPARE(decoder.init(), 0);

    for (int i = 0; i < pictures.size(); ++i) {
        bool key = false;
        const QByteArray frame = encoder.encode(pictures[i], false, &key);
        QVERIFY(!frame.isEmpty());
        QCOMPARE(key, i == 0);
        const QImage decoded = decoder.decodeVP8Frame(frame.constData(), uint(frame.size()));
        QVERIFY(!decoder.lastFrameFailed());
        QCOMPARE(decoded.format(), QImage::Format_ARGB32);
        QCOMPARE(decoded.size(), size);
        const int worst = largestDifference(decoded, pictures[i], 6);
        QVERIFY2(worst <= 24, qPrintable(QStringLiteral("frame %1 differs by %2").arg(i).arg(worst)));
    }
}

void TestVP8Decoder::decoderPerStream_data()
{
    QTest::addColumn<Script>("calls");
    QTest::addColumn<QList<int>>("decoders");   // per call: 0 none, else which new decoder (1, 2...)
    QTest::addColumn<QSize>("streamSize");      // (0, 0): the stream has no decoder at the end

    QTest::newRow("first frame not a key frame") << Script{"D640x480"} << QList<int>{0} << QSize(0, 0);
    QTest::newRow("key then delta frames share one decoder")
        << Script{"K640x480", "D640x480", "D640x480"} << QList<int>{1, 1, 1} << QSize(640, 480);
    QTest::newRow("a key frame of another size restarts the one decoder")
        << Script{"K640x480", "K1280x720", "D640x480", "D1280x720"} << QList<int>{1, 2, 0, 2} << QSize(1280, 720);
    QTest::newRow("a second key frame of a size replaces its decoder")
        << Script{"K640x480", "K640x480", "D640x480"} << QList<int>{1, 2, 2} << QSize(640, 480);
    QTest::newRow("width 0 goes on with the decoder")
        << Script{"K640x480", "K320x240", "D0x480"} << QList<int>{1, 2, 2} << QSize(320, 240);
    QTest::newRow("width 0 without a decoder") << Script{"D0x480", "K0x0"} << QList<int>{0, 0} << QSize(0, 0);
    QTest::newRow("delta frame of another size") << Script{"K640x480", "D320x240"} << QList<int>{1, 0} << QSize(640, 480);
}

void TestVP8Decoder::decoderPerStream()
{
    QFETCH(Script, calls);
    QFETCH(QList<int>, decoders);
    QFETCH(QSize, streamSize);

    ProbeRecreator reader;
    QList<VP8Decoder*> seen;   // distinct decoders in order of appearance
    for (int i = 0; i < calls.size(); ++i) {
        const QString call = calls[i];
        const QStringList wh = call.mid(1).split('x');
        const QSize size(wh[0].toInt(), wh[1].toInt());
        const QSharedPointer<VP8Decoder> d = reader.getDecoder(QStringLiteral("p1"), size, call[0] == 'K');
        int which = 0;
        if (d) {
            if (!seen.contains(d.data()))
                seen << d.data();
            which = int(seen.indexOf(d.data())) + 1;
        }
        QCOMPARE(which, decoders[i]);
    }
    QCOMPARE(reader.decoders().size(), streamSize.isEmpty() ? 0 : 1);
    if (!streamSize.isEmpty()) {
        const Recreator::Vp8Stream stream = reader.decoders().value(QStringLiteral("p1"));
        QCOMPARE(QSize(stream.size.first, stream.size.second), streamSize);
        QVERIFY(stream.decoder);
        QCOMPARE(stream.decoder.data(), seen.last());
    }
}

void TestVP8Decoder::deltaBeforeKeyIsSkipped()
{
    const QSize size(160, 120);
    Pictures::Vp8Encoder encoder(size);
    const QByteArray key = encoder.encode(Pictures::solid(size, Qt::red));
    const QByteArray delta = encoder.encode(Pictures::solid(size, Qt::blue));
    QVERIFY(Pictures::isVp8KeyFrame(key));
    QVERIFY(!Pictures::isVp8KeyFrame(delta));

    ProbeRecreator reader;
    QVERIFY(reader.camera(QStringLiteral("p1"), size, delta).isNull());
    QCOMPARE(reader.lines, QStringList{"INFO:Skipped a VP8 frame for p1"});
    QVERIFY(reader.decoders().isEmpty());

    const QImage shared = reader.decode(DumpBuilder::screensharingVideoFrameEvent(0, 2, 160, 120, delta, false))
                              .data.value<ScreensharingVideoFrame>()
                              .image;
    QVERIFY(shared.isNull());
    QCOMPARE(reader.lines.last(), QStringLiteral("INFO:Screensharing: Skipped a VP8 frame for screensharingDecoder"));
    QCOMPARE(reader.errors, QStringList());

    // Once the key frame has come, the same stream decodes.
    QCOMPARE(reader.camera(QStringLiteral("p1"), size, key).size(), size);
    QCOMPARE(reader.lines.size(), 2);
}

void TestVP8Decoder::sizeChangeRestartsDecoder()
{
    const QSize big(320, 240), small(160, 120);
    Pictures::Vp8Encoder bigStream(big, 20, 4000), smallStream(small, 20, 4000);
    const QImage bigKey = Pictures::solid(big, Qt::green), bigNext = Pictures::quadrants(big, Qt::red, Qt::green, Qt::blue, Qt::white);
    const QImage smallKey = Pictures::solid(small, Qt::magenta);

    ProbeRecreator reader;
    QCOMPARE(reader.camera("p1", big, bigStream.encode(bigKey)).size(), big);
    const QImage s = reader.camera("p1", small, smallStream.encode(smallKey));
    QCOMPARE(s.size(), small);
    QVERIFY(largestDifference(s, smallKey, 4) <= 24);
    QCOMPARE(reader.decoders().size(), 1);

    // The first size's decoder is gone: its delta frames wait for a key frame.
    QVERIFY(reader.camera("p1", big, bigStream.encode(bigNext)).isNull());
    QCOMPARE(reader.lines, QStringList{"INFO:Skipped a VP8 frame for p1"});
    const QImage b = reader.camera("p1", big, bigStream.encode(bigNext, true));
    QCOMPARE(b.size(), big);
    QVERIFY(largestDifference(b, bigNext, 6) <= 24);
    QCOMPARE(reader.decoders().value("p1").size, (Recreator::DecoderSize{320, 240}));
    QCOMPARE(reader.errors, QStringList());
}

// A camera of an id that is neither a participant nor the special speaker is seen by nobody:
// not even its key frame gets a decoder. Its stream is kept for when it shows, so nothing of
// it is skipped.
void TestVP8Decoder::strangerGetsNoDecoder()
{
    const QSize size(160, 120);
    const QByteArray key = Pictures::vp8KeyFrame(Pictures::solid(size, Qt::red));

    ProbeRecreator reader;
    QVERIFY(reader.camera(QStringLiteral("p2"), size, key).isNull());
    QCOMPARE(reader.lines, QStringList());
    QVERIFY(reader.decoders().isEmpty());
    QCOMPARE(reader.errors, QStringList());
    QCOMPARE(reader.camera(QStringLiteral("p1"), size, key).size(), size);
    QCOMPARE(reader.decoders().keys(), QStringList{"p1"});
}

// A camera larger than the canvas comes at the largest size it can be drawn at; one that
// fits the canvas keeps its size, and the shared screen always does.
void TestVP8Decoder::largeCameraComesReduced_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("camera");

    QTest::newRow("the canvas's size") << QSize(1920, 1080) << QSize(1920, 1080);
    QTest::newRow("wider than the canvas") << QSize(2400, 1080) << QSize(1880, 846);
    QTest::newRow("taller than the canvas") << QSize(1280, 1440) << QSize(940, 1058);
}

void TestVP8Decoder::largeCameraComesReduced()
{
    QFETCH(QSize, size);
    QFETCH(QSize, camera);
    QCOMPARE(PictureScaling::keptSize(size, Recreator::kCanvasSize), camera);

    const QImage source = Pictures::quadrants(size, Qt::red, Qt::green, Qt::blue, Qt::white);
    const QByteArray key = Pictures::vp8KeyFrame(source);
    ProbeRecreator reader;
    const QImage picture = reader.camera(QStringLiteral("p1"), size, key);
    QCOMPARE(picture.size(), camera);
    QCOMPARE(picture.format(), QImage::Format_ARGB32);
    QVERIFY(largestDifference(picture, source.scaled(camera), 8) <= 24);

    const QImage shared = reader.decode(DumpBuilder::screensharingVideoFrameEvent(0, 2, size.width(), size.height(), key, true))
                              .data.value<ScreensharingVideoFrame>()
                              .image;
    QCOMPARE(shared.size(), size);
    QCOMPARE(reader.errors, QStringList());
}

// A participant's stream stays kept from its key frame on, and its decoder stays idle once its
// leave has been applied, so after joining again its delta frames go on with it; the decoder
// of a participant who has left at the end of the dump is idle too.
void TestVP8Decoder::decoderGoesWithParticipant()
{
    const QSize size(160, 120);
    Pictures::Vp8Encoder encoder(size, 20, 4000);
    const QByteArray key = encoder.encode(Pictures::solid(size, Qt::red));
    const QByteArray delta = encoder.encode(Pictures::solid(size, Qt::blue));
    const QByteArray nextDelta = encoder.encode(Pictures::solid(size, Qt::yellow));
    const QByteArray nextKey = encoder.encode(Pictures::solid(size, Qt::green), true);

    using B = DumpBuilder;
    const qint64 start = 1000;
    B b;
    b.info().startTimestamp = start;
    b.addChunk({B::newParticipantEvent(start, "p1", "Ann"),
                B::videoFrameEvent(start + 10, "p1", 2, 0, 160, 120, key, true),
                B::videoFrameEvent(start + 60, "p1", 2, 0, 160, 120, delta, false),
                B::deleteParticipantEvent(start + 110, "p1"),
                B::newParticipantEvent(start + 160, "p1", "Ann"),
                B::videoFrameEvent(start + 210, "p1", 2, 0, 160, 120, nextDelta, false),
                B::videoFrameEvent(start + 260, "p1", 2, 0, 160, 120, nextKey, true),
                B::setAudioStatusEvent(start + 310, "p1", 1, 0),
                B::deleteParticipantEvent(start + 360, "p1")});
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("rec.kzmeet"));
    QVERIFY(TestFiles::write(path, b.toByteArray()));

    struct DecoderProbe : Recreator
    {
        using Recreator::Recreator;
        using Recreator::decoders;
    };
    QList<QColor> pictures;
    QSharedPointer<DecoderProbe> reader(new DecoderProbe(path, Recreator::RecreateOptions{}));
    reader->setEventObserver([&pictures](const Event& event, qint64, int) {
        if (event.type != HeaderType::VideoFrame)
            return;
        const QImage image = event.data.value<VideoFrame>().image;
        pictures << (image.isNull() ? QColor() : QColor(image.pixel(80, 60)));
    });
    ConsoleLog::startCapture();
    reader->start();
    reader->wait();
    QStringList lines;
    for (const ConsoleLog::Line& line : ConsoleLog::stopCapture())
        lines << line.text;
    const QList<QColor> expected{Qt::red, Qt::blue, Qt::yellow, Qt::green};
    QCOMPARE(pictures.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(MediaProbe::colourNear(pictures[i], expected[i]), qPrintable(QString::number(i)));
    QCOMPARE(lines, QStringList());
    QCOMPARE(reader->decoders().keys(), QStringList{"p1"});
}

void TestVP8Decoder::damagedFrameReportsAndRecovers()
{
    const QSize size(160, 120);
    Pictures::Vp8Encoder encoder(size, 20, 4000);
    const QByteArray key = encoder.encode(Pictures::solid(size, Qt::red));

    // A key frame whose start code is broken.
    QByteArray damaged = key;
    damaged[3] = char(0x00);
    damaged[4] = char(0x00);
    damaged[5] = char(0x00);

    ProbeRecreator reader;
    QVERIFY(reader.camera("p1", size, damaged).isNull());
    QCOMPARE(reader.errors, QStringList{QString()});
    QCOMPARE(reader.lines.size(), 1);
    static const QRegularExpression line(
        QStringLiteral("^stderr: \\.\\./\\.\\./\\.\\./libs/framecast/vp8decoder\\.cpp:28 Error decoding VP8 frame(\\d+)(.*)$"));
    const QRegularExpressionMatch match = line.match(reader.lines[0]);
    QVERIFY2(match.hasMatch(), qPrintable(reader.lines[0]));
    QVERIFY(match.captured(1).toInt() != 0);   // the libvpx error code, then its detail text if any

    // The next key frame decodes normally.
    const QImage picture = reader.camera("p1", size, encoder.encode(Pictures::solid(size, Qt::blue), true));
    QCOMPARE(picture.size(), size);
    QVERIFY(largestDifference(picture, Pictures::solid(size, Qt::blue), 1) <= 24);
    QCOMPARE(reader.errors.size(), 1);

    // The shared screen's frames take the same road.
    const Event shared = reader.decode(DumpBuilder::screensharingVideoFrameEvent(0, 2, 160, 120, damaged, true));
    QCOMPARE(shared.type, HeaderType::ScreensharingVideoFrame);
    QVERIFY(shared.data.value<ScreensharingVideoFrame>().image.isNull());
    QCOMPARE(reader.errors, (QStringList{QString(), QString()}));
    QCOMPARE(reader.lines.size(), 2);
    QVERIFY2(line.match(reader.lines[1]).hasMatch(), qPrintable(reader.lines[1]));
}

// A 0-byte frame is a dropped frame: the previous picture stays and nothing fails.
void TestVP8Decoder::emptyFrameKeepsPicture()
{
    const QSize size(160, 120);
    Pictures::Vp8Encoder encoder(size, 20, 4000);
    const QByteArray key = encoder.encode(Pictures::solid(size, Qt::cyan));

    VP8Decoder decoder;
    QCOMPARE(decoder.init(), 0);
    QVERIFY(decoder.decodeVP8Frame("", 0).isNull());   // nothing shown yet
    QVERIFY(!decoder.lastFrameFailed());
    const QImage first = decoder.decodeVP8Frame(key.constData(), uint(key.size()));
    QVERIFY(!first.isNull());

    ProbeRecreator reader;
    const QImage shown = reader.camera("p1", size, key);
    const QImage kept = reader.decode(DumpBuilder::videoFrameEvent(0, "p1", 2, 0, 160, 120, QByteArray(), false))
                            .data.value<VideoFrame>()
                            .image;
    QCOMPARE(kept, shown);
    QCOMPARE(decoder.decodeVP8Frame(key.constData(), 0), first);
    QVERIFY(!decoder.lastFrameFailed());
    QCOMPARE(reader.errors, QStringList());
    QCOMPARE(reader.lines, QStringList());
}

// A frame that only updates the decoder's references (its show flag clear) decodes to no
// picture: the previous picture stays, no line, no failure.
void TestVP8Decoder::hiddenFrameKeepsPicture()
{
    const QSize size(160, 120);
    Pictures::Vp8Encoder encoder(size, 20, 4000);
    const QByteArray key = encoder.encode(Pictures::solid(size, Qt::red));
    QByteArray hidden = encoder.encode(Pictures::solid(size, Qt::blue));
    QVERIFY(!Pictures::isVp8KeyFrame(hidden));
    hidden[0] = char(uchar(hidden[0]) & ~0x10);

    ProbeRecreator reader;
    const QImage shown = reader.camera("p1", size, key);
    QVERIFY(!shown.isNull());
    QCOMPARE(reader.camera("p1", size, hidden), shown);
    QCOMPARE(reader.errors, QStringList());
    QCOMPARE(reader.lines, QStringList());
}

QTEST_MAIN(TestVP8Decoder)
#include "tst_vp8decoder.moc"
