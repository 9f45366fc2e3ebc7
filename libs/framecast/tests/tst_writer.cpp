// The video writer on real FFmpeg: what goes in through the queue and the audio file is read
// back from the MOV file with a real demuxer and decoder.

#include "consolelog.h"
#include "mediaprobe.h"
#include "writer.h"

#include <QAtomicInt>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <sys/resource.h>

using PictureList = QList<QPair<qint64, int>>; // (frame index, repeat count)

namespace {

const QString kSource = QStringLiteral("../../../libs/framecast/writer.cpp");
constexpr int kHangGuardMs = 180000;

QImage solidPicture(int width, int height, const QColor& colour)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// Pictures that compress badly: every pixel random, the same sequence for every run.
QImage noisePicture(int width, int height, quint32 seed)
{
    QImage image(width, height, QImage::Format_ARGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = 0xff000000u | (random.generate() & 0x00ffffffu);
    }
    return image;
}

// Lets the writer run to its normal end: no more pictures, queue drained, trailer written.
bool finish(Writer* writer)
{
    writer->setNoMoreComing(true);
    return writer->wait(QDeadlineTimer(kHangGuardMs));
}

QStringList capturedTexts(const QList<ConsoleLog::Line>& lines)
{
    QStringList texts;
    for (const ConsoleLog::Line& line : lines)
        texts << line.text;
    return texts;
}

// Runs the installed ffmpeg tool; an empty result means success, else its error output.
QString runFfmpeg(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"),
                  QStringList{"-nostdin", "-v", "error", "-y"} + arguments);
    if (!process.waitForFinished(kHangGuardMs))
        return QStringLiteral("ffmpeg did not finish");
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QString::fromLocal8Bit(process.readAllStandardError());
    return {};
}

// Runs `work` on a thread of its own, as the compositor hands over its pictures, and waits
// for it to end.
bool runOnOwnThread(std::function<void()> work)
{
    std::unique_ptr<QThread> thread(QThread::create(std::move(work)));
    thread->start();
    return thread->wait(QDeadlineTimer(kHangGuardMs));
}

// A producer on a thread of its own that pushes `count` pictures one after another and
// counts the calls that have returned.
class Producer
{
public:
    Producer(Writer* writer, int count, QSize size)
    {
        m_thread.reset(QThread::create([this, writer, count, size] {
            for (int i = 0; i < count; ++i) {
                writer->addVideoFrame(solidPicture(size.width(), size.height(), Qt::gray), i, 1);
                m_pushed.fetchAndAddOrdered(1);
            }
        }));
        m_thread->start();
    }
    ~Producer() { m_thread->wait(); }
    int pushed() const { return m_pushed.loadAcquire(); }
    bool wait() { return m_thread->wait(QDeadlineTimer(kHangGuardMs)); }

private:
    QAtomicInt m_pushed;
    std::unique_ptr<QThread> m_thread;
};

// Lowers the file size limit of this process for as long as it lives; writes past the limit
// then fail with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limited = m_old;
        limited.rlim_cur = bytes;
        m_active = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool active() const { return m_active; }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
    bool m_active = false;
};

} // namespace

class TestWriter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void threePicturesDecodeBack();
    void reusedCanvasAndRecycledPictures();
    void frameTiming_data();
    void frameTiming();
    void controls_data();
    void controls();
    void setUpFailures_data();
    void setUpFailures();
    void audioFiles_data();
    void audioFiles();
    void failingDisk_data();
    void failingDisk();
    void madeButNeverStarted();
    void cancelledDuringAudioCopy();

private:
    QTemporaryDir m_dir;
    bool m_haveFfmpeg = false;
};

void TestWriter::initTestCase()
{
    av_log_set_level(AV_LOG_ERROR);
    QVERIFY(m_dir.isValid());
    m_haveFfmpeg = !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty();
}

// Frame 0 red once, frame 1 green 19 times, frame 20 blue once: 21 frames of 1/20 s.
void TestWriter::threePicturesDecodeBack()
{
    const QString path = m_dir.filePath(QStringLiteral("rgb.mov"));
    QSharedPointer<Writer> writer = Writer::Create(1920, 1080, path, QString());
    QVERIFY(writer);
    QCOMPARE(writer->objectName(), QStringLiteral("Writer thread"));
    QSignalSpy errors(writer.data(), &Writer::error);
    writer->start();

    Writer* w = writer.data();
    QVERIFY(runOnOwnThread([w] {
        w->addVideoFrame(solidPicture(1920, 1080, Qt::red), 0, 1);
        w->addVideoFrame(solidPicture(1920, 1080, Qt::green), 1, 19);
        w->addVideoFrame(solidPicture(1920, 1080, Qt::blue), 20, 1);
    }));
    QVERIFY(finish(w));
    QCOMPARE(errors.count(), 0);

    MediaProbe probe;
    QVERIFY2(probe.open(path), qPrintable(probe.errorString()));
    int videoStreams = 0;
    for (const MediaProbe::Stream& s : probe.streams())
        videoStreams += s.mediaType == QLatin1String("video") ? 1 : 0;
    QCOMPARE(videoStreams, 1);
    const MediaProbe::Stream* video = probe.firstStream(QStringLiteral("video"));
    QCOMPARE(video->index, 0);
    QCOMPARE(video->codecName, QStringLiteral("h264"));
    QCOMPARE(video->width, 1920);
    QCOMPARE(video->height, 1080);
    QCOMPARE(video->averageFrameRate, 20.0);
    QCOMPARE(video->packetCount, 21);
    QVERIFY2(qAbs(video->durationSeconds - 1.05) < 1e-6, qPrintable(QString::number(video->durationSeconds)));
    QVERIFY2(qAbs(probe.durationSeconds() - 1.05) < 1e-3, qPrintable(QString::number(probe.durationSeconds())));
    // Without an audio file the MP3 stream gets no samples, and MOV leaves out empty tracks.
    QCOMPARE(probe.streams().size(), 1);

    const QRect centre(860, 440, 200, 200);
    QList<double> times;
    QList<QColor> colours;
    QVERIFY(probe.forEachVideoFrame([&](const MediaProbe::Frame& frame) {
        times << frame.seconds;
        colours << MediaProbe::averageColour(frame.image, centre);
        return true;
    }));
    QCOMPARE(times.size(), 21);
    for (int i = 0; i < 21; ++i) {
        QVERIFY2(qAbs(times[i] - i * 0.05) < 1e-6, qPrintable(QStringLiteral("frame %1 at %2").arg(i).arg(times[i])));
        const QColor expected = i == 0 ? QColor(Qt::red) : i == 20 ? QColor(Qt::blue) : QColor(Qt::green);
        QVERIFY2(MediaProbe::colourNear(colours[i], expected),
                 qPrintable(QStringLiteral("frame %1 is %2").arg(i).arg(colours[i].name())));
    }
}

// The producer paints every picture on one canvas, as the compositor does, and hands over
// more pictures than the queue holds, so converted pictures are used again: every frame
// keeps the colour its canvas had when it was handed over.
void TestWriter::reusedCanvasAndRecycledPictures()
{
    const QList<QColor> cycle{Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::magenta};
    const int pictures = Writer::QueueCapacity * 2 + 7;
    const QString path = m_dir.filePath(QStringLiteral("recycled.mov"));
    QSharedPointer<Writer> writer = Writer::Create(320, 240, path, QString());
    QVERIFY(writer);
    QSignalSpy errors(writer.data(), &Writer::error);
    writer->start();

    Writer* w = writer.data();
    QVERIFY(runOnOwnThread([w, cycle, pictures] {
        QImage canvas(320, 240, QImage::Format_ARGB32_Premultiplied);
        for (int i = 0; i < pictures; ++i) {
            canvas.fill(cycle[i % cycle.size()]);
            w->addVideoFrame(canvas, i, 1);
        }
    }));
    QVERIFY(finish(w));
    QCOMPARE(errors.count(), 0);

    MediaProbe probe;
    QVERIFY2(probe.open(path), qPrintable(probe.errorString()));
    const QList<MediaProbe::Frame> frames = probe.decodeVideoFrames();
    QCOMPARE(frames.size(), pictures);
    for (int i = 0; i < pictures; ++i) {
        const QColor colour = MediaProbe::averageColour(frames[i].image, QRect(140, 100, 40, 40));
        QVERIFY2(MediaProbe::colourNear(colour, cycle[i % cycle.size()]),
                 qPrintable(QStringLiteral("frame %1 is %2").arg(i).arg(colour.name())));
    }
}

// Pictures in (frame index, repeat count) and the frame times that come back out.
void TestWriter::frameTiming_data()
{
    QTest::addColumn<PictureList>("pictures");
    QTest::addColumn<QList<double>>("expectedSeconds");
    QTest::addColumn<QList<QColor>>("expectedColours");

    QTest::newRow("repeat 3 from frame 100")
        << PictureList{{100, 3}} << QList<double>{5.0, 5.05, 5.1}
        << QList<QColor>{Qt::red, Qt::red, Qt::red};
    QTest::newRow("repeat 0 is not encoded")
        << PictureList{{0, 1}, {1, 0}, {1, 2}} << QList<double>{0, 0.05, 0.1}
        << QList<QColor>{Qt::red, Qt::blue, Qt::blue};
    QTest::newRow("negative repeat is not encoded")
        << PictureList{{0, -4}, {0, 1}} << QList<double>{0}
        << QList<QColor>{Qt::blue};
}

void TestWriter::frameTiming()
{
    QFETCH(PictureList, pictures);
    QFETCH(QList<double>, expectedSeconds);
    QFETCH(QList<QColor>, expectedColours);

    const QString path = m_dir.filePath(QStringLiteral("timing-%1.mov").arg(QTest::currentDataTag()).replace(' ', '_'));
    QSharedPointer<Writer> writer = Writer::Create(320, 240, path, QString());
    QVERIFY(writer);
    // Red, then blue for every later picture.
    for (int i = 0; i < pictures.size(); ++i)
        writer->addVideoFrame(solidPicture(320, 240, i == 0 ? Qt::red : Qt::blue), pictures[i].first,
                              pictures[i].second);
    writer->start();
    QVERIFY(finish(writer.data()));

    MediaProbe probe;
    QVERIFY2(probe.open(path), qPrintable(probe.errorString()));
    const QList<MediaProbe::Frame> frames = probe.decodeVideoFrames();
    QCOMPARE(frames.size(), expectedSeconds.size());
    for (int i = 0; i < frames.size(); ++i) {
        QVERIFY2(qAbs(frames[i].seconds - expectedSeconds[i]) < 1e-6,
                 qPrintable(QStringLiteral("frame %1 at %2").arg(i).arg(frames[i].seconds)));
        QVERIFY(MediaProbe::colourNear(MediaProbe::averageColour(frames[i].image, QRect(140, 100, 40, 40)),
                                       expectedColours[i]));
    }
}

enum class Control { FullQueueHoldsProducer, PauseHoldsUntilResume, CancelWhilePaused, NoMoreComingOnEmptyQueue, PushAfterEndReturns,
                     CancelReleasesHeldProducer };
Q_DECLARE_METATYPE(Control)

void TestWriter::controls_data()
{
    QTest::addColumn<Control>("control");
    QTest::newRow("full queue holds the producer until the writer takes a picture") << Control::FullQueueHoldsProducer;
    QTest::newRow("paused, a push stays blocked until resume") << Control::PauseHoldsUntilResume;
    QTest::newRow("cancel while paused ends the thread, file decodable") << Control::CancelWhilePaused;
    QTest::newRow("no more coming on an empty queue ends the thread") << Control::NoMoreComingOnEmptyQueue;
    QTest::newRow("a push after the loop ended returns at once") << Control::PushAfterEndReturns;
    QTest::newRow("cancel releases a producer held by the full queue") << Control::CancelReleasesHeldProducer;
}

void TestWriter::controls()
{
    QFETCH(Control, control);
    const QSize size(320, 240);
    const QString path = m_dir.filePath(QStringLiteral("control-%1.mov").arg(int(control)));
    QSharedPointer<Writer> writer = Writer::Create(size.width(), size.height(), path, QString());
    QVERIFY(writer);
    QSignalSpy errors(writer.data(), &Writer::error);
    const int capacity = Writer::QueueCapacity;
    int expectedFrames = -1;

    switch (control) {
    case Control::FullQueueHoldsProducer:
    case Control::PauseHoldsUntilResume: {
        // A writer that takes nothing yet: not started, or paused before its first picture.
        if (control == Control::PauseHoldsUntilResume) {
            writer->pause();
            writer->start();
        }
        Producer producer(writer.data(), capacity + 1, size);
        QTRY_COMPARE_WITH_TIMEOUT(producer.pushed(), capacity, kHangGuardMs);
        QTest::qWait(300);
        QCOMPARE(producer.pushed(), capacity);
        QCOMPARE(writer->queuedFrameCount(), capacity);
        if (control == Control::PauseHoldsUntilResume)
            writer->resume();
        else
            writer->start();
        QVERIFY(producer.wait());
        QCOMPARE(producer.pushed(), capacity + 1);
        QVERIFY(finish(writer.data()));
        expectedFrames = capacity + 1;
        break;
    }
    case Control::CancelWhilePaused: {
        writer->start();
        for (int i = 0; i < 3; ++i)
            writer->addVideoFrame(solidPicture(size.width(), size.height(), Qt::gray), i, 1);
        QTRY_COMPARE_WITH_TIMEOUT(writer->queuedFrameCount(), 0, kHangGuardMs);
        writer->pause();
        for (int i = 3; i < 8; ++i)
            writer->addVideoFrame(solidPicture(size.width(), size.height(), Qt::gray), i, 1);
        writer->cancel();
        QVERIFY(writer->wait(QDeadlineTimer(kHangGuardMs)));
        break;
    }
    case Control::NoMoreComingOnEmptyQueue:
        writer->start();
        QVERIFY(finish(writer.data()));
        expectedFrames = 0;
        break;
    case Control::PushAfterEndReturns: {
        writer->start();
        writer->cancel();
        QVERIFY(writer->wait(QDeadlineTimer(kHangGuardMs)));
        Producer producer(writer.data(), capacity + 5, size);
        QVERIFY(producer.wait());
        QCOMPARE(producer.pushed(), capacity + 5);
        QCOMPARE(writer->queuedFrameCount(), 0);
        expectedFrames = 0;
        break;
    }
    case Control::CancelReleasesHeldProducer: {
        // Paused before the first picture, so the producer fills the queue and is held;
        // once the loop has ended no picture is taken any more, yet the producer returns.
        writer->pause();
        writer->start();
        Producer producer(writer.data(), capacity + 5, size);
        QTRY_COMPARE_WITH_TIMEOUT(producer.pushed(), capacity, kHangGuardMs);
        writer->cancel();
        QVERIFY(writer->wait(QDeadlineTimer(kHangGuardMs)));
        QVERIFY(producer.wait());
        QCOMPARE(producer.pushed(), capacity + 5);
        QCOMPARE(writer->queuedFrameCount(), 0);
        expectedFrames = 0;
        break;
    }
    }
    QCOMPARE(errors.count(), 0);
    QVERIFY(writer->isFinished());

    MediaProbe probe;
    QVERIFY2(probe.open(path), qPrintable(probe.errorString()));
    int frames = 0;
    // A video without pictures has no track at all.
    if (probe.firstStream(QStringLiteral("video")))
        QVERIFY(probe.forEachVideoFrame([&frames](const MediaProbe::Frame&) { ++frames; return true; }));
    if (expectedFrames >= 0) {
        QCOMPARE(frames, expectedFrames);
    } else {
        // Cancelled while paused: what was encoded before the pause is there (the last
        // picture taken may have been held by the pause), nothing queued after it.
        QVERIFY2(frames >= 2 && frames <= 3, qPrintable(QString::number(frames)));
    }
}

void TestWriter::setUpFailures_data()
{
    QTest::addColumn<QString>("videoPath");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QStringList>("expectedLines");

    const QString missingFolder = m_dir.filePath(QStringLiteral("no-such-folder/out.mov.tmp"));
    QTest::newRow("output folder missing") << missingFolder << QSize(1920, 1080)
        << QStringList{kSource + "420Could not open '" + missingFolder + "': No such file or directory"};
    // The header does not fit: the set-up fails with the system's reason.
    if (QFileInfo(QStringLiteral("/dev/full")).isWritable())
        QTest::newRow("device that is always full") << QStringLiteral("/dev/full") << QSize(1920, 1080)
            << QStringList{kSource + ":426 Error writting stream header: No space left on device"};
    QTest::newRow("odd picture size") << m_dir.filePath(QStringLiteral("odd.mov")) << QSize(321, 240)
        << QStringList{kSource + ":366 Invalid picture size 321x240: Invalid argument"};
    QTest::newRow("empty picture size") << m_dir.filePath(QStringLiteral("empty.mov")) << QSize(0, 0)
        << QStringList{kSource + ":366 Invalid picture size 0x0: Invalid argument"};
}

void TestWriter::setUpFailures()
{
    QFETCH(QString, videoPath);
    QFETCH(QSize, size);
    QFETCH(QStringList, expectedLines);

    ConsoleLog::startCapture();
    QSharedPointer<Writer> writer = Writer::Create(size.width(), size.height(), videoPath, QString());
    const QStringList lines = capturedTexts(ConsoleLog::stopCapture());
    QVERIFY(!writer);
    QCOMPARE(lines, expectedLines);
}

// Audio files made with the ffmpeg tool; each is copied beside a few pictures.
void TestWriter::audioFiles_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QStringList>("ffmpegArguments");   // empty: the file is not made
    QTest::addColumn<QStringList>("expectedCodecs");    // of output streams 1, 2, ...
    QTest::addColumn<bool>("samePacketCount");          // PCM is cut into packets anew by MOV
    QTest::addColumn<QStringList>("expectedLines");     // %1 = the audio file's path

    const QStringList sine{"-f", "lavfi", "-i", "sine=frequency=440:duration=2"};
    // Without an audio file the MP3 stream gets no samples; MOV leaves out empty tracks.
    QTest::newRow("no audio file") << QString() << QStringList() << QStringList() << false << QStringList();
    QTest::newRow("missing audio file") << "missing.m4a" << QStringList() << QStringList() << false
        << QStringList{kSource + "287Could not open input file '%1': No such file or directory",
                       kSource + ":400 Init audio only failed-1: No such file or directory"};
    QTest::newRow("aac in m4a") << "tone.m4a" << sine + QStringList{"-c:a", "aac"} << QStringList{"aac"} << true
                                << QStringList();
    QTest::newRow("pcm in wav") << "tone.wav" << sine + QStringList{"-c:a", "pcm_s16le"} << QStringList{"pcm_s16le"}
                                << false << QStringList();
    QTest::newRow("mp3 with cover art")
        << "tone.mp3"
        << sine + QStringList{"-f", "lavfi", "-i", "color=c=red:s=64x64:d=0.1", "-map", "0", "-map", "1",
                              "-frames:v", "1", "-c:a", "libmp3lame", "-c:v", "mjpeg", "-disposition:v",
                              "attached_pic"}
        << QStringList{"mp3"} << true << QStringList();
    QTest::newRow("two audio streams, each to its own")
        << "two.m4a"
        << sine + QStringList{"-f", "lavfi", "-i", "sine=frequency=880:duration=1", "-map", "0", "-map", "1",
                              "-c:a", "aac"}
        << QStringList{"aac", "aac"} << true << QStringList();
    // An attachment is neither audio, video nor subtitle: it is not copied.
    const QString note = m_dir.filePath(QStringLiteral("note.txt"));
    QFile noteFile(note);
    QVERIFY(noteFile.open(QIODevice::WriteOnly) && noteFile.write("note\n") == 5);
    noteFile.close();
    QTest::newRow("aac beside an attachment")
        << "attached.mka"
        << sine + QStringList{"-c:a", "aac", "-attach", note, "-metadata:s:t", "mimetype=text/plain"}
        << QStringList{"aac"} << true << QStringList();
    QTest::newRow("opus left out") << "tone.opus" << sine + QStringList{"-c:a", "libopus"} << QStringList() << false
        << QStringList{kSource + ":306 Stream 0 left out: MOV cannot carry codec opus"};
}

void TestWriter::audioFiles()
{
    QFETCH(QString, fileName);
    QFETCH(QStringList, ffmpegArguments);
    QFETCH(QStringList, expectedCodecs);
    QFETCH(bool, samePacketCount);
    QFETCH(QStringList, expectedLines);

    QString audioPath;
    if (!fileName.isEmpty()) {
        audioPath = m_dir.filePath(fileName);
        if (!ffmpegArguments.isEmpty()) {
            if (!m_haveFfmpeg)
                QSKIP("the ffmpeg tool is not installed");
            const QString failure = runFfmpeg(ffmpegArguments + QStringList{audioPath});
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        }
    }
    for (QString& line : expectedLines)
        line.replace(QStringLiteral("%1"), audioPath);

    const QString path = m_dir.filePath(QStringLiteral("audio-%1.mov").arg(QTest::currentDataTag()).replace(' ', '_'));
    ConsoleLog::startCapture();
    QSharedPointer<Writer> writer = Writer::Create(320, 240, path, audioPath);
    QVERIFY(writer);
    QSignalSpy errors(writer.data(), &Writer::error);
    writer->start();
    for (int i = 0; i < 10; ++i)
        writer->addVideoFrame(solidPicture(320, 240, Qt::gray), i, 1);
    QVERIFY(finish(writer.data()));
    const QStringList lines = capturedTexts(ConsoleLog::stopCapture());
    QCOMPARE(lines, expectedLines);
    QCOMPARE(errors.count(), 0);

    MediaProbe output;
    QVERIFY2(output.open(path), qPrintable(output.errorString()));
    const MediaProbe::Stream* video = output.firstStream(QStringLiteral("video"));
    QVERIFY(video);
    QCOMPARE(video->index, 0);
    QCOMPARE(video->packetCount, 10);
    QCOMPARE(output.streams().size(), 1 + expectedCodecs.size());
    if (expectedCodecs.isEmpty())
        return;

    // The copied streams follow the video in the input's order, each with all of its
    // packets; attached pictures are not copied.
    MediaProbe input;
    QVERIFY2(input.open(audioPath), qPrintable(input.errorString()));
    QList<MediaProbe::Stream> sources;
    for (const MediaProbe::Stream& s : input.streams()) {
        if (s.mediaType == QLatin1String("audio"))
            sources << s;
    }
    QCOMPARE(sources.size(), expectedCodecs.size());
    for (int i = 0; i < expectedCodecs.size(); ++i) {
        const MediaProbe::Stream& copied = output.streams().at(1 + i);
        const MediaProbe::Stream& source = sources.at(i);
        QCOMPARE(copied.mediaType, QStringLiteral("audio"));
        QCOMPARE(copied.codecName, expectedCodecs.at(i));
        QCOMPARE(copied.sampleRate, source.sampleRate);
        QCOMPARE(copied.channels, source.channels);
        // Matroska gives no duration per stream, only the file's.
        const double sourceSeconds = source.durationSeconds > 0 ? source.durationSeconds : input.durationSeconds();
        QVERIFY2(qAbs(copied.durationSeconds - sourceSeconds) < 0.03,
                 qPrintable(QStringLiteral("stream %1: %2 s copied of %3 s")
                                .arg(i).arg(copied.durationSeconds).arg(sourceSeconds)));
        if (samePacketCount)
            QCOMPARE(copied.packetCount, source.packetCount);
        // Every sample arrives: both sides decode to the same number of samples. An MP3 file
        // trims its encoder delay and padding through its own header, which MOV does not
        // carry: up to two MP3 frames more come out of the copy.
        MediaProbe::AudioSummary copiedAudio;
        MediaProbe::AudioSummary sourceAudio;
        QVERIFY2(output.decodeAudio(&copiedAudio, copied.index), qPrintable(output.errorString()));
        QVERIFY2(input.decodeAudio(&sourceAudio, source.index), qPrintable(input.errorString()));
        const qint64 extra = copiedAudio.samples - sourceAudio.samples;
        const qint64 allowedExtra = copied.codecName == QLatin1String("mp3") ? 2 * 1152 : 0;
        QVERIFY2(extra >= 0 && extra <= allowedExtra,
                 qPrintable(QStringLiteral("%1 samples copied of %2").arg(copiedAudio.samples).arg(sourceAudio.samples)));
    }
}

// A file size limit makes every write past it fail: the writer reports it once through
// error() instead of finishing as if the video were complete, and still drains its queue;
// every failure's console line carries the system's reason. The muxer holds packets back while the (empty) MP3 stream has none, for
// up to 10 s of video, so a short video fails only when the trailer flushes them.
void TestWriter::failingDisk_data()
{
    QTest::addColumn<int>("pictures");
    QTest::addColumn<int>("audioSeconds");           // length of a WAV file to copy; 0: none
    QTest::addColumn<QStringList>("expectedLines");  // consecutive console lines that start so
    QTest::addColumn<QString>("expectedReason");     // the error's reason starts so

    const QString tooLarge = QStringLiteral("File too large");
    // The picture whose packet could not be written loses its remaining repetitions.
    QTest::newRow("while muxing pictures")
        << 260 << 0
        << QStringList{kSource + "803Error while writing video frame " + QString::number(AVERROR(EFBIG)) + ": "
                           + tooLarge,
                       kSource + ":265 err with writing video yuvpic"}
        << "Error while writing video frame: " + tooLarge;
    QTest::newRow("when the trailer flushes")
        << 30 << 0 << QStringList{kSource + ":472 Could not finish the video file: " + tooLarge}
        << "Could not finish the video file: " + tooLarge;
    // The copy stops at the failed packet, which costs only the audio; the video is still
    // attempted after it, and its own failure is the one reported.
    QTest::newRow("while copying the audio file")
        << 10 << 30
        << QStringList{kSource + ":95 Error muxing packet: " + tooLarge,
                       kSource + "103Error occurred: " + QString::number(AVERROR(EFBIG)) + ": " + tooLarge,
                       kSource + ":217 Error writing audio only file -1: " + tooLarge}
        << "Error while writing video frame: " + tooLarge;
}

void TestWriter::failingDisk()
{
    QFETCH(int, pictures);
    QFETCH(int, audioSeconds);
    QFETCH(QStringList, expectedLines);
    QFETCH(QString, expectedReason);

    QString audioPath;
    if (audioSeconds > 0) {
        if (!m_haveFfmpeg)
            QSKIP("the ffmpeg tool is not installed");
        audioPath = m_dir.filePath(QStringLiteral("full-disk-%1s.wav").arg(audioSeconds));
        const QString failure = runFfmpeg({"-f", "lavfi", "-i", QStringLiteral("sine=duration=%1").arg(audioSeconds),
                                           "-c:a", "pcm_s16le", audioPath});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
    constexpr int limitBytes = 16 * 1024;
    const QSize size(160, 120);
    const QString path = m_dir.filePath(QStringLiteral("full-disk-%1.mov").arg(QTest::currentDataTag()).replace(' ', '_'));
    QSharedPointer<Writer> writer = Writer::Create(size.width(), size.height(), path, audioPath);
    QVERIFY(writer);
    QSignalSpy errors(writer.data(), &Writer::error);
    QList<ConsoleLog::Line> lines;
    {
        FileSizeLimit limit(limitBytes);
        QVERIFY(limit.active());
        ConsoleLog::startCapture();
        writer->start();
        Writer* w = writer.data();
        QVERIFY(runOnOwnThread([w, pictures, size] {
            for (int i = 0; i < pictures; ++i)
                w->addVideoFrame(noisePicture(size.width(), size.height(), quint32(i + 1)), i, 1);
        }));
        QVERIFY(finish(w));
        lines = ConsoleLog::stopCapture();
    }
    QCOMPARE(errors.count(), 1);
    const QString reason = errors.first().first().toString();
    QVERIFY2(reason.startsWith(expectedReason), qPrintable(reason));
    const QStringList texts = capturedTexts(lines);
    if (!expectedLines.isEmpty()) {
        const auto first = std::find_if(texts.cbegin(), texts.cend(), [&](const QString& text) {
            return text.startsWith(expectedLines.first());
        });
        QVERIFY2(texts.cend() - first >= expectedLines.size(), qPrintable(texts.join('\n')));
        for (int i = 1; i < expectedLines.size(); ++i)
            QVERIFY2(first[i].startsWith(expectedLines[i]), qPrintable(texts.join('\n')));
    }
    QVERIFY(QFileInfo(path).size() <= limitBytes);
}

// A writer that is set up and then dropped without ever running releases its encoder, its
// output file and its audio file (the leak checker of the sanitizer build watches this),
// and leaves the file with its header only.
void TestWriter::madeButNeverStarted()
{
    QString audioPath;
    if (m_haveFfmpeg) {
        audioPath = m_dir.filePath(QStringLiteral("unused.m4a"));
        const QString failure = runFfmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac", audioPath});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
    const QString path = m_dir.filePath(QStringLiteral("never-started.mov"));
    QSharedPointer<Writer> writer = Writer::Create(320, 240, path, audioPath);
    QVERIFY(writer);
    writer->addVideoFrame(solidPicture(320, 240, Qt::gray), 0, 1);
    writer.reset();
    QVERIFY(QFileInfo::exists(path));
}

// Paused before the first packet of the audio file, then cancelled: the copy stops, the
// audio file is closed although it was not read to its end (the sanitizer build's leak
// checker watches this), and the file gets its trailer.
void TestWriter::cancelledDuringAudioCopy()
{
    if (!m_haveFfmpeg)
        QSKIP("the ffmpeg tool is not installed");
    const QString audioPath = m_dir.filePath(QStringLiteral("long.m4a"));
    const QString failure = runFfmpeg({"-f", "lavfi", "-i", "sine=duration=30", "-c:a", "aac", audioPath});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    const QString path = m_dir.filePath(QStringLiteral("cancelled-copy.mov"));
    QSharedPointer<Writer> writer = Writer::Create(320, 240, path, audioPath);
    QVERIFY(writer);
    QSignalSpy errors(writer.data(), &Writer::error);
    writer->pause();
    writer->start();
    writer->addVideoFrame(solidPicture(320, 240, Qt::gray), 0, 1);
    writer->cancel();
    QVERIFY(writer->wait(QDeadlineTimer(kHangGuardMs)));
    QCOMPARE(errors.count(), 0);

    MediaProbe probe;
    QVERIFY2(probe.open(path), qPrintable(probe.errorString()));
    const MediaProbe::Stream* audio = probe.firstStream(QStringLiteral("audio"));
    // At most the one packet read when the pause was released reached the file.
    QVERIFY(!audio || audio->packetCount <= 1);
    QVERIFY(!probe.firstStream(QStringLiteral("video")));
}

QTEST_GUILESS_MAIN(TestWriter)
#include "tst_writer.moc"
