// The writer's PCM path: samples and silence handed to addAudioFrame / addAudioSilence end up
// in the MP3 stream of the MOV file; the stream is decoded back and its samples counted.

#include "consolelog.h"
#include "writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <vector>

namespace {

constexpr int kHangGuardMs = 180000;
constexpr int kMp3FrameSamples = 1152;
constexpr int kLameDelaySamples = 529;
constexpr double kPi = 3.14159265358979323846;

// One call pattern: `samples` samples per channel at `rate` with `channels` channels, handed
// over in pieces of `piece` samples; or, with silenceMs set, addAudioSilence(silenceMs).
struct Segment
{
    int rate = 44100;
    int channels = 1;
    qint64 samples = 0;
    int piece = 0;
    qint64 silenceMs = 0;
    bool silence = false;
};

Segment tone(int rate, int channels, qint64 samples, int piece)
{
    return {rate, channels, samples, piece, 0, false};
}

Segment silence(qint64 ms)
{
    Segment s;
    s.silence = true;
    s.silenceMs = ms;
    return s;
}

// A 440 Hz sine at half scale, the same on every channel, interleaved.
std::vector<qint16> sine(int rate, int channels, qint64 first, qint64 count)
{
    std::vector<qint16> pcm(size_t(count) * size_t(channels));
    for (qint64 i = 0; i < count; ++i) {
        const double t = double(first + i) / rate;
        const auto value = qint16(std::lround(16000.0 * std::sin(2 * kPi * 440.0 * t)));
        for (int c = 0; c < channels; ++c)
            pcm[size_t(i) * size_t(channels) + size_t(c)] = value;
    }
    return pcm;
}

void feed(Writer* writer, const Segment& segment)
{
    if (segment.silence) {
        writer->addAudioSilence(segment.silenceMs);
        return;
    }
    for (qint64 done = 0; done < segment.samples; done += segment.piece) {
        const qint64 count = std::min<qint64>(segment.piece, segment.samples - done);
        const std::vector<qint16> pcm = sine(segment.rate, segment.channels, done, count);
        writer->addAudioFrame(pcm.data(), 16, segment.rate, size_t(segment.channels), size_t(count));
    }
}

struct DecodedAudio
{
    bool ok = false;
    QString error;
    bool hasStream = false;
    QString codec;
    int sampleRate = 0;
    int channels = 0;
    qint64 samples = 0;
    double rms = 0;  // of every decoded sample, full scale 1.0
};

// Decodes the first audio stream of a file completely.
DecodedAudio decodeAudio(const QString& path)
{
    DecodedAudio result;
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, path.toUtf8().constData(), nullptr, nullptr) < 0) {
        result.error = QStringLiteral("cannot open");
        return result;
    }
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> input(
        ic, [](AVFormatContext* c) { avformat_close_input(&c); });
    if (avformat_find_stream_info(ic, nullptr) < 0) {
        result.error = QStringLiteral("no stream info");
        return result;
    }
    const int index = av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) {
        result.ok = true;
        return result;
    }
    result.hasStream = true;
    const AVCodecParameters* par = ic->streams[index]->codecpar;
    result.codec = QString::fromUtf8(avcodec_get_name(par->codec_id));
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!codec || !decoder || avcodec_parameters_to_context(decoder.get(), par) < 0
        || avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        result.error = QStringLiteral("no decoder");
        return result;
    }
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    double sumSquares = 0;
    qint64 values = 0;
    auto receive = [&]() -> bool {
        for (;;) {
            const int ret = avcodec_receive_frame(decoder.get(), frame.get());
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
                return true;
            if (ret < 0)
                return false;
            result.samples += frame->nb_samples;
            result.sampleRate = frame->sample_rate;
            result.channels = frame->ch_layout.nb_channels;
            if (frame->format == AV_SAMPLE_FMT_FLTP) {
                for (int c = 0; c < frame->ch_layout.nb_channels; ++c) {
                    const auto* data = reinterpret_cast<const float*>(frame->extended_data[c]);
                    for (int i = 0; i < frame->nb_samples; ++i)
                        sumSquares += double(data[i]) * data[i];
                    values += frame->nb_samples;
                }
            }
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(ic, packet.get()) >= 0) {
        const bool mine = packet->stream_index == index;
        const bool sent = !mine || avcodec_send_packet(decoder.get(), packet.get()) >= 0;
        av_packet_unref(packet.get());
        if (!sent || !receive()) {
            result.error = QStringLiteral("decoding failed");
            return result;
        }
    }
    avcodec_send_packet(decoder.get(), nullptr);
    if (!receive()) {
        result.error = QStringLiteral("decoding failed at the end");
        return result;
    }
    result.rms = values > 0 ? std::sqrt(sumSquares / double(values)) : 0;
    result.ok = true;
    return result;
}

} // namespace

using SegmentList = QList<Segment>;
Q_DECLARE_METATYPE(SegmentList)

class TestWriterPcm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pcmDecodesBack_data();
    void pcmDecodesBack();
    void writerWithAudioFileIgnoresPcm();

private:
    QTemporaryDir m_dir;
};

void TestWriterPcm::initTestCase()
{
    av_log_set_level(AV_LOG_ERROR);
    QVERIFY(m_dir.isValid());
}

void TestWriterPcm::pcmDecodesBack_data()
{
    QTest::addColumn<SegmentList>("segments");
    QTest::addColumn<qint64>("expectedSamples");  // at 44100 Hz mono
    QTest::addColumn<bool>("tone");               // a tone, else silence

    QTest::newRow("44.1 kHz mono") << SegmentList{tone(44100, 1, 88200, 1000)} << qint64(88200) << true;
    QTest::newRow("48 kHz mono") << SegmentList{tone(48000, 1, 96000, 960)} << qint64(88200) << true;
    QTest::newRow("44.1 kHz stereo") << SegmentList{tone(44100, 2, 88200, 441)} << qint64(88200) << true;
    QTest::newRow("one call of 2 s") << SegmentList{tone(44100, 1, 88200, 88200)} << qint64(88200) << true;
    QTest::newRow("format changes midway")
        << SegmentList{tone(48000, 1, 48000, 1024), tone(44100, 2, 44100, 1024)} << qint64(88200) << true;
    QTest::newRow("silence 1.5 s") << SegmentList{silence(1500)} << qint64(66150) << false;
    QTest::newRow("silence of more than 2^20 samples") << SegmentList{silence(25000)} << qint64(1102500) << false;
    QTest::newRow("zero and negative silence") << SegmentList{silence(0), silence(-500)} << qint64(0) << false;
}

void TestWriterPcm::pcmDecodesBack()
{
    QFETCH(SegmentList, segments);
    QFETCH(qint64, expectedSamples);
    QFETCH(bool, tone);

    const QString path = m_dir.filePath(QStringLiteral("pcm-%1.mov").arg(QTest::currentDataTag()).replace(' ', '_'));
    QSharedPointer<Writer> writer = Writer::Create(320, 240, path, QString());
    QVERIFY(writer);
    QSignalSpy errors(writer.data(), &Writer::error);
    ConsoleLog::startCapture();
    // The PCM arrives on this thread while the writer thread runs and waits for pictures.
    writer->start();
    for (const Segment& segment : segments)
        feed(writer.data(), segment);
    writer->setNoMoreComing(true);
    QVERIFY(writer->wait(QDeadlineTimer(kHangGuardMs)));
    const QList<ConsoleLog::Line> lines = ConsoleLog::stopCapture();
    QCOMPARE(lines.size(), 0);
    QCOMPARE(errors.count(), 0);

    const DecodedAudio audio = decodeAudio(path);
    QVERIFY2(audio.ok, qPrintable(audio.error));
    if (expectedSamples == 0) {
        // Nothing reached the encoder: MOV leaves the empty track out.
        QVERIFY(!audio.hasStream);
        return;
    }
    QVERIFY(audio.hasStream);
    QCOMPARE(audio.codec, QStringLiteral("mp3"));
    QCOMPARE(audio.sampleRate, 44100);
    QCOMPARE(audio.channels, 1);
    const qint64 tolerance = kMp3FrameSamples + kLameDelaySamples;
    QVERIFY2(qAbs(audio.samples - expectedSamples) <= tolerance,
             qPrintable(QStringLiteral("%1 samples decoded, %2 expected").arg(audio.samples).arg(expectedSamples)));
    // Half-scale sine: RMS about 0.35; silence stays at the noise floor.
    if (tone)
        QVERIFY2(audio.rms > 0.25 && audio.rms < 0.45, qPrintable(QString::number(audio.rms)));
    else
        QVERIFY2(audio.rms < 0.001, qPrintable(QString::number(audio.rms)));
}

// A writer that copies an audio file has no MP3 stream: PCM handed to it is ignored.
void TestWriterPcm::writerWithAudioFileIgnoresPcm()
{
    const QString missingAudio = m_dir.filePath(QStringLiteral("missing.wav"));
    const QString path = m_dir.filePath(QStringLiteral("pcm-with-audio-file.mov"));
    ConsoleLog::startCapture();
    QSharedPointer<Writer> writer = Writer::Create(320, 240, path, missingAudio);
    QVERIFY(writer);
    writer->start();
    feed(writer.data(), tone(44100, 1, 44100, 1024));
    feed(writer.data(), silence(1000));
    writer->setNoMoreComing(true);
    QVERIFY(writer->wait(QDeadlineTimer(kHangGuardMs)));
    ConsoleLog::stopCapture();
    const DecodedAudio audio = decodeAudio(path);
    QVERIFY2(audio.ok, qPrintable(audio.error));
    QVERIFY(!audio.hasStream);
}

QTEST_GUILESS_MAIN(TestWriterPcm)
#include "tst_writer_pcm.moc"
