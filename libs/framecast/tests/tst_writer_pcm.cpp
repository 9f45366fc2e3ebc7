// The writer's PCM path: samples and silence handed to addAudioFrame / addAudioSilence end up
// in the MP3 stream of the MOV file; the stream is decoded back and its samples counted.

#include "consolelog.h"
#include "mediaprobe.h"
#include "writer.h"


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
    int streamIndex = -1;
    MediaProbe::AudioSummary summary;
};

// Decodes the first audio stream of a file completely.
DecodedAudio decodeAudio(const QString& path)
{
    DecodedAudio result;
    MediaProbe probe;
    if (!probe.open(path)) {
        result.error = probe.errorString();
        return result;
    }
    const MediaProbe::Stream* stream = probe.firstStream(QStringLiteral("audio"));
    result.hasStream = stream != nullptr;
    result.streamIndex = stream ? stream->index : -1;
    result.ok = !result.hasStream || probe.decodeAudio(&result.summary);
    result.error = probe.errorString();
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
    void pendingAfterEachCall_data();
    void pendingAfterEachCall();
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
    for (const Segment& segment : segments) {
        feed(writer.data(), segment);
        // Every complete encoder frame is encoded by the call that completes it.
        QVERIFY2(writer->pendingAudioSamples() < kMp3FrameSamples,
                 qPrintable(QString::number(writer->pendingAudioSamples())));
    }
    // One picture, so that the video track is kept and the MP3 stream follows it.
    QImage picture(320, 240, QImage::Format_ARGB32);
    picture.fill(Qt::gray);
    writer->addVideoFrame(picture, 0, 1);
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
    QCOMPARE(audio.streamIndex, 1);  // after the video
    QCOMPARE(audio.summary.codecName, QStringLiteral("mp3"));
    QCOMPARE(audio.summary.sampleRate, 44100);
    QCOMPARE(audio.summary.channels, 1);
    const qint64 tolerance = kMp3FrameSamples + kLameDelaySamples;
    QVERIFY2(qAbs(audio.summary.samples - expectedSamples) <= tolerance,
             qPrintable(QStringLiteral("%1 samples decoded, %2 expected").arg(audio.summary.samples).arg(expectedSamples)));
    // Half-scale sine: RMS about 0.35; silence stays at the noise floor.
    if (tone)
        QVERIFY2(audio.summary.rms > 0.25 && audio.summary.rms < 0.45, qPrintable(QString::number(audio.summary.rms)));
    else
        QVERIFY2(audio.summary.rms < 0.001, qPrintable(QString::number(audio.summary.rms)));
}

// 44100 Hz input goes to the encoder in frames of its own size (1152 samples for MP3); what
// is left of a call waits for the next one. Stereo is mixed down, so a sample of two
// channels (4 bytes) counts once.
void TestWriterPcm::pendingAfterEachCall_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<QList<int>>("calls");            // samples per channel of each call
    QTest::addColumn<QList<int>>("expectedPending");  // after each call

    QTest::newRow("1000 then 1000 mono") << 1 << QList<int>{1000, 1000} << QList<int>{1000, 848};
    QTest::newRow("exactly one frame") << 1 << QList<int>{kMp3FrameSamples} << QList<int>{0};
    QTest::newRow("four frames and a rest in one call") << 1 << QList<int>{5000} << QList<int>{392};
    QTest::newRow("1000 then 1000 stereo") << 2 << QList<int>{1000, 1000} << QList<int>{1000, 848};
    QTest::newRow("empty call") << 1 << QList<int>{0, 500} << QList<int>{0, 500};
}

void TestWriterPcm::pendingAfterEachCall()
{
    QFETCH(int, channels);
    QFETCH(QList<int>, calls);
    QFETCH(QList<int>, expectedPending);

    const QString path = m_dir.filePath(QStringLiteral("pending-%1.mov").arg(QTest::currentDataTag()).replace(' ', '_'));
    QSharedPointer<Writer> writer = Writer::Create(320, 240, path, QString());
    QVERIFY(writer);
    QCOMPARE(writer->pendingAudioSamples(), 0);
    for (int i = 0; i < calls.size(); ++i) {
        const std::vector<qint16> pcm = sine(44100, channels, 0, calls[i]);
        writer->addAudioFrame(pcm.data(), 16, 44100, size_t(channels), size_t(calls[i]));
        QCOMPARE(writer->pendingAudioSamples(), expectedPending[i]);
    }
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
