// The test fixtures that make and look at media: VP8 frames from libvpx's encoder, read
// back with libvpx's decoder; the media probe on small videos written by the ffmpeg tool.

#include "mediaprobe.h"
#include "pictures.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <libyuv/convert_argb.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

namespace {

// Decodes a VP8 stream frame by frame into RGB32 pictures.
class Vp8TestDecoder
{
public:
    // m_ready records whether libvpx accepted the VP8 decoder with its default settings; decode
    // returns a null picture while it is false, so a failed init shows up as size mismatches
    // rather than a crash.
    Vp8TestDecoder() { m_ready = vpx_codec_dec_init(&m_codec, vpx_codec_vp8_dx(), nullptr, 0) == VPX_CODEC_OK; }
    ~Vp8TestDecoder()
    {
        // Only a context that vpx_codec_dec_init set up is destroyed; m_codec stays zeroed
        // otherwise.
        if (m_ready)
            vpx_codec_destroy(&m_codec);
    }
    // A copy would share the one decoder context, and both destructors would destroy it.
    Vp8TestDecoder(const Vp8TestDecoder&) = delete;
    Vp8TestDecoder& operator=(const Vp8TestDecoder&) = delete;

    // Feeds one compressed frame to the decoder and converts the first frame it yields from I420
    // to a 32-bit picture. The decoder keeps reference frames in m_codec between calls, so a delta
    // frame decodes only on the same object that already decoded the frames before it. A decode
    // error or a call that yields no frame gives a null QImage.
    QImage decode(const QByteArray& data)
    {
        if (!m_ready
            || vpx_codec_decode(&m_codec, reinterpret_cast<const uint8_t*>(data.constData()),
                                unsigned(data.size()), nullptr, 0) != VPX_CODEC_OK)
            return {};
        // The iterator must start at nullptr; only the first frame the call produced is taken,
        // which is all VP8 yields per packet here.
        vpx_codec_iter_t iter = nullptr;
        const vpx_image_t* img = vpx_codec_get_frame(&m_codec, &iter);
        if (!img)
            return {};
        // d_w and d_h are the displayed size, so the 33x17 case gives a 33x17 picture even though
        // the planes are padded to even sizes.
        QImage out(int(img->d_w), int(img->d_h), QImage::Format_RGB32);
        // Each plane's own stride and the picture's bytesPerLine are passed, so row padding on
        // either side is stepped over rather than read as pixels. libyuv's ARGB order is B, G, R,
        // A in memory, the byte layout of Qt's 32-bit formats on little-endian machines.
        libyuv::I420ToARGB(img->planes[VPX_PLANE_Y], img->stride[VPX_PLANE_Y], img->planes[VPX_PLANE_U],
                           img->stride[VPX_PLANE_U], img->planes[VPX_PLANE_V], img->stride[VPX_PLANE_V],
                           out.bits(), int(out.bytesPerLine()), out.width(), out.height());
        return out;
    }

private:
    vpx_codec_ctx_t m_codec{};
    bool m_ready = false;
};

// The middle half of the picture, away from the borders where coding blurs the colour: 320x240
// gives the rectangle (80, 60, 160, 120) and 33x17 gives (8, 4, 16, 8). qMax keeps at least one
// pixel for pictures one pixel wide or high.
QRect centre(const QImage& image)
{
    return QRect(image.width() / 4, image.height() / 4, qMax(1, image.width() / 2), qMax(1, image.height() / 2));
}

} // namespace

class TestMediaProbe : public QObject
{
    Q_OBJECT

private slots:
    void vp8Frames_data();
    void vp8Frames();
    void jpegAndPng();
    void probeVideo_data();
    void probeVideo();
    void probeMissingFile();
};

// Each row gives the frame size, the colour of the first frame, the colour of the following
// frames, and whether the last of those is forced to be a key frame.
void TestMediaProbe::vp8Frames_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QColor>("first");
    QTest::addColumn<QColor>("second");
    QTest::addColumn<bool>("secondIsKey");

    QTest::newRow("320x240, key then delta") << QSize(320, 240) << QColor(Qt::red) << QColor(Qt::blue) << false;
    QTest::newRow("odd size 33x17") << QSize(33, 17) << QColor(Qt::green) << QColor(Qt::white) << false;
    QTest::newRow("forced second key frame") << QSize(64, 48) << QColor(Qt::yellow) << QColor(Qt::black) << true;
}

// Encodes one frame of the first colour, which must come out as a key frame, then five of the
// second colour; only the fifth may be forced to a key frame. The flag the encoder reports must
// match what isVp8KeyFrame reads from the bytes. The first frame is then decoded alone and its
// centre measured.
void TestMediaProbe::vp8Frames()
{
    QFETCH(QSize, size);
    QFETCH(QColor, first);
    QFETCH(QColor, second);
    QFETCH(bool, secondIsKey);

    Pictures::Vp8Encoder encoder(size);
    QVERIFY(encoder.isValid());
    bool key = false;
    const QByteArray a = encoder.encode(Pictures::solid(size, first), false, &key);
    QVERIFY(!a.isEmpty());
    QVERIFY(key);
    QVERIFY(Pictures::isVp8KeyFrame(a));
    // Several deltas so that the picture settles on the new colour.
    QByteArray b;
    for (int i = 0; i < 5; ++i) {
        b = encoder.encode(Pictures::solid(size, second), secondIsKey && i == 4, &key);
        QVERIFY(!b.isEmpty());
        // The encoder must not insert key frames on its own: every frame but a forced fifth one is
        // a delta frame.
        QCOMPARE(key, secondIsKey && i == 4);
        QCOMPARE(Pictures::isVp8KeyFrame(b), key);
    }

    // The first packet is a key frame, so a decoder with no history can read it.
    Vp8TestDecoder decoder;
    const QImage pa = decoder.decode(a);
    QCOMPARE(pa.size(), size);
    // On failure the message shows the measured colour as its #rrggbb name.
    QVERIFY2(MediaProbe::colourNear(MediaProbe::averageColour(pa, centre(pa)), first),
             qPrintable(MediaProbe::averageColour(pa, centre(pa)).name()));

    // The last frame alone decodes only when it is a key frame.
    if (secondIsKey) {
        // A decoder that has seen nothing else: a delta frame would give a null picture here,
        // which is why this check only runs for the forced key frame.
        Vp8TestDecoder fresh;
        const QImage alone = fresh.decode(b);
        QCOMPARE(alone.size(), size);
        QVERIFY(MediaProbe::colourNear(MediaProbe::averageColour(alone, centre(alone)), second));
    }

    // A single key frame from the convenience maker, with a pattern.
    const QImage pattern = Pictures::quadrants(size, Qt::red, Qt::green, Qt::blue, Qt::white);
    // Made in one call, with no encoder kept, so it must be a key frame by itself.
    const QByteArray k = Pictures::vp8KeyFrame(pattern);
    QVERIFY(Pictures::isVp8KeyFrame(k));
    Vp8TestDecoder third;
    const QImage pk = third.decode(k);
    QCOMPARE(pk.size(), size);
    // Only wide enough pictures are checked by quadrant: for 64x48 the top-left box is (2, 2, 28,
    // 20) and the bottom-right one (34, 26, 28, 20), each two pixels inside its quadrant. The
    // 33x17 row would leave boxes too small to hold away from the blurred borders. The tolerance
    // of 40 allows for colour bleeding across the quadrant edges.
    if (size.width() >= 64) {
        const QRect topLeft(2, 2, size.width() / 2 - 4, size.height() / 2 - 4);
        QVERIFY(MediaProbe::colourNear(MediaProbe::averageColour(pk, topLeft), Qt::red, 40));
        const QRect bottomRight(size.width() / 2 + 2, size.height() / 2 + 2, size.width() / 2 - 4,
                                size.height() / 2 - 4);
        QVERIFY(MediaProbe::colourNear(MediaProbe::averageColour(pk, bottomRight), Qt::white, 40));
    }
}

// PNG is lossless, so the decoded board must equal the original once both are RGB32. JPEG is
// lossy, so only the average colour is checked, within 8.
void TestMediaProbe::jpegAndPng()
{
    const QImage board = Pictures::checkerboard(QSize(64, 64), Qt::black, Qt::white, 32);
    QImage fromPng;
    QVERIFY(fromPng.loadFromData(Pictures::toPng(board), "PNG"));
    QCOMPARE(fromPng.convertToFormat(QImage::Format_RGB32), board);

    QImage fromJpeg;
    const QByteArray jpeg = Pictures::solidJpeg(QSize(40, 30), QColor(200, 100, 50));
    // A JPEG stream begins with the start-of-image marker FF D8.
    QVERIFY(jpeg.startsWith("\xFF\xD8"));
    QVERIFY(fromJpeg.loadFromData(jpeg, "JPEG"));
    QCOMPARE(fromJpeg.size(), QSize(40, 30));
    QVERIFY(MediaProbe::colourNear(MediaProbe::averageColour(fromJpeg, fromJpeg.rect()), QColor(200, 100, 50), 8));
}

// Each row has the output file name, the ffmpeg arguments that make the video from the lavfi test
// sources, and the stream facts the probe must report. The frame count is the rate times the
// duration: 10 × 1 s, 20 × 0.5 s and 5 × 2 s, so every row has 10 frames. An empty audio codec
// means the file has no audio stream.
void TestMediaProbe::probeVideo_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QStringList>("ffmpegArgs");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("frameRate");
    QTest::addColumn<int>("frames");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QString>("audioCodec");

    QTest::newRow("H.264 in MOV")
        << "red.mov"
        << QStringList{"-f", "lavfi", "-i", "color=c=red:s=64x48:r=10:d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p"}
        << "h264" << QSize(64, 48) << 10.0 << 10 << QColor(Qt::red) << QString();
    QTest::newRow("H.264 at 20/s with AAC audio")
        << "blue.mov"
        << QStringList{"-f", "lavfi", "-i", "color=c=blue:s=96x64:r=20:d=0.5", "-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=48000:duration=0.5", "-c:v", "libx264", "-pix_fmt",
                       "yuv420p", "-c:a", "aac"}
        << "h264" << QSize(96, 64) << 20.0 << 10 << QColor(Qt::blue) << "aac";
    QTest::newRow("VP8 in WebM")
        << "green.webm"
        << QStringList{"-f", "lavfi", "-i", "color=c=0x00ff00:s=32x32:r=5:d=2", "-c:v", "libvpx"}
        << "vp8" << QSize(32, 32) << 5.0 << 10 << QColor(Qt::green) << QString();
}

// Writes the video with the ffmpeg tool into a temporary folder, opens it with MediaProbe, and
// checks the stream facts. It then decodes every frame, checks their size, format, timing and
// colour, and finally walks the frames again, scaled and cut short.
void TestMediaProbe::probeVideo()
{
    QFETCH(QString, fileName);
    QFETCH(QStringList, ffmpegArgs);
    QFETCH(QString, codec);
    QFETCH(QSize, size);
    QFETCH(double, frameRate);
    QFETCH(int, frames);
    QFETCH(QColor, colour);
    QFETCH(QString, audioCodec);

    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    // A missing ffmpeg fails the test rather than skipping it.
    QVERIFY2(!ffmpeg.isEmpty(), "the ffmpeg tool is needed to write test videos");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(fileName);
    QProcess p;
    // -nostdin keeps ffmpeg from reading the terminal, -loglevel error keeps stderr to real errors
    // for the message below, and -y lets it write over the path. The output file comes last, after
    // the row's input and codec options.
    p.start(ffmpeg, QStringList{"-nostdin", "-loglevel", "error", "-y"} + ffmpegArgs + QStringList{path});
    // Allows up to two minutes for ffmpeg to finish.
    QVERIFY(p.waitForFinished(120000));
    // On failure the message carries ffmpeg's stderr.
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());

    MediaProbe probe;
    QVERIFY2(probe.open(path), qPrintable(probe.errorString()));
    const MediaProbe::Stream* video = probe.firstStream("video");
    QVERIFY(video);
    QCOMPARE(video->codecName, codec);
    QCOMPARE(QSize(video->width, video->height), size);
    // QCOMPARE compares doubles with qFuzzyCompare, so a rate computed as a fraction still matches
    // 10.0, 20.0 or 5.0.
    QCOMPARE(video->averageFrameRate, frameRate);
    QCOMPARE(video->packetCount, frames);
    QVERIFY(video->timeBaseDen > 0);
    // One stream for video alone, two when the row adds AAC audio.
    QCOMPARE(probe.streams().size(), audioCodec.isEmpty() ? 1 : 2);
    if (!audioCodec.isEmpty()) {
        const MediaProbe::Stream* audio = probe.firstStream("audio");
        QVERIFY(audio);
        QCOMPARE(audio->codecName, audioCodec);
        // The lavfi sine source gives one channel; the sample rate is the one asked for in the
        // row.
        QCOMPARE(audio->sampleRate, 48000);
        QCOMPARE(audio->channels, 1);
        QVERIFY(audio->packetCount > 0);
    }

    const QList<MediaProbe::Frame> decoded = probe.decodeVideoFrames();
    QCOMPARE(decoded.size(), frames);
    for (int i = 0; i < decoded.size(); ++i) {
        const MediaProbe::Frame& f = decoded.at(i);
        QCOMPARE(f.image.size(), size);
        QCOMPARE(f.image.format(), QImage::Format_RGB32);
        // Times are measured from the first frame, so a container start offset does not matter. At
        // 20 per second, for example, frame 3 must be 0.15 s after frame 0, within 1 ms.
        QVERIFY2(qAbs(f.seconds - (decoded.first().seconds + i / frameRate)) < 1e-3,
                 qPrintable(QString::number(f.seconds)));
        QVERIFY(MediaProbe::colourNear(MediaProbe::averageColour(f.image, f.image.rect()), colour));
    }

    // Scaled decoding, and stopping early.
    int visited = 0;
    // The callback returns false to stop the walk. It also returns false for a frame of the wrong
    // size, which would stop the walk before the third visit. forEachVideoFrame must still report
    // success after being stopped early.
    QVERIFY(probe.forEachVideoFrame([&visited](const MediaProbe::Frame& f) {
        ++visited;
        return f.image.size() == QSize(8, 6) && visited < 3;
    }, -1, QSize(8, 6)));
    // Exactly three frames: the walk ends on the first false and calls back no more.
    QCOMPARE(visited, 3);
}

// Opening a path that does not exist must fail with an error text, and decoding afterwards must
// give an empty list instead of touching a closed file.
void TestMediaProbe::probeMissingFile()
{
    MediaProbe probe;
    QVERIFY(!probe.open(QStringLiteral("/nonexistent/video.mov")));
    QVERIFY(!probe.errorString().isEmpty());
    QVERIFY(probe.decodeVideoFrames().isEmpty());
}

QTEST_GUILESS_MAIN(TestMediaProbe)
#include "tst_mediaprobe.moc"
