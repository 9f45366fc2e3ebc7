// The dump reader on real dump files: frame timing and hand-overs, progress, the
// decoding of every event type, and pause / resume / cancel from another thread.

#include "consolelog.h"
#include "dumpbuilder.h"
#include "pictures.h"
#include "recreator.h"
#include "testfiles.h"

#include <QMutex>
#include <QTemporaryDir>
#include <QWaitCondition>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {

using Handovers = QList<QPair<qint64, int>>;   // (frame index, repeat count)

// Expected stderr lines carry this relative path and a position in recreator.cpp, so moving those
// warnings in that file changes the expected text.
const QString kRecreatorPath = QStringLiteral("../../../libs/framecast/recreator.cpp");

// Lines on the error channel get a "stderr: " prefix; others, such as "INFO:..." lines, stay as
// they are, so an expectation pins the channel as well as the text.
QString consoleText(const ConsoleLog::Line& line)
{
    return (line.channel == ConsoleLog::Channel::Err ? QStringLiteral("stderr: ") : QString()) + line.text;
}

// located(819, "Unsupported video frame type3") gives "stderr:
// ../../../libs/framecast/recreator.cpp:819 Unsupported video frame type3".
QString located(int line, const QString& message)
{
    return QStringLiteral("stderr: %1:%2 %3").arg(kRecreatorPath).arg(line).arg(message);
}

// Everything a reader gave while it read one dump.
struct ReaderRun
{
    // False when the 120-second wait ran out.
    bool finished = false;
    // One entry per videoFrame signal: the frame index and how many frames that picture stands
    // for.
    Handovers frames;
    // Applied events in the order the reader applied them; the key is the event time in
    // milliseconds after the start with paused time taken out.
    QStringList applied;   // "<tag>@<key>/f<frame>" for StartAudio events, "<type>@<key>/f<frame>" otherwise
    QStringList errors;
    // Every percentage sent by progressChanged, in order.
    QList<double> progress;
    // All console lines written while the reader ran, as consoleText gives them.
    QStringList lines;
    // progress() read after the run, to compare with the last signal.
    double lastProgress = 0;
};

// A StartAudio event with value 3 and key 49 in frame 0 gives "s3@49/f0". Any other type gives its
// number instead, so a SetDefaultCamera event gives "t11@10/f0".
QString describeApplied(const Event& event, qint64 key, int frameIndex)
{
    const QString what = event.type == HeaderType::StartAudio
        ? QStringLiteral("s%1").arg(event.data.value<StartAudioHeader>().value)
        : QStringLiteral("t%1").arg(int(event.type));
    return QStringLiteral("%1@%2/f%3").arg(what).arg(key).arg(frameIndex);
}

// Writes the dump to a temporary file, runs a reader thread on it and collects what it reports.
// The slots and the event observer run on the reader's thread, so the mutex guards run against the
// test thread. If the reader does not finish within 120 s it is cancelled and joined before
// returning, so no thread is left writing into this function's locals.
ReaderRun readDump(const QByteArray& dump)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec.kzmeet"));
    if (!TestFiles::write(path, dump))
        qFatal("cannot write the dump");

    ReaderRun run;
    QMutex mutex;
    QSharedPointer<Recreator> reader = Recreator::Create(path, {});
    // DirectConnection runs each slot on the emitting thread at once; a queued connection would
    // need an event loop, which this function never runs.
    QObject::connect(reader.data(), &Recreator::videoFrame, reader.data(),
                     [&](const QImage&, qint64 index, int repeat) {
                         QMutexLocker lock(&mutex);
                         run.frames.append({index, repeat});
                     }, Qt::DirectConnection);
    QObject::connect(reader.data(), &Recreator::error, reader.data(), [&](const QString& reason) {
        QMutexLocker lock(&mutex);
        run.errors.append(reason);
    }, Qt::DirectConnection);
    QObject::connect(reader.data(), &Recreator::progressChanged, reader.data(), [&](double percent) {
        QMutexLocker lock(&mutex);
        run.progress.append(percent);
    }, Qt::DirectConnection);
    reader->setEventObserver([&](const Event& event, qint64 key, int frameIndex) {
        QMutexLocker lock(&mutex);
        run.applied.append(describeApplied(event, key, frameIndex));
    });

    // Capture starts before the thread does, so lines from its whole run are caught.
    ConsoleLog::startCapture();
    reader->start();
    run.finished = reader->wait(QDeadlineTimer(120000));   // hang guard only
    for (const ConsoleLog::Line& line : ConsoleLog::stopCapture())
        run.lines.append(consoleText(line));
    run.lastProgress = reader->progress();
    // Cancelled, then waited for without a deadline, so the thread has ended before run and mutex
    // go away.
    if (!run.finished) {
        reader->cancel();
        reader->wait();
    }
    return run;
}

// A dump with one chunk holding the given events in file order, with the given recording start and
// optional compression.
QByteArray dumpOf(qint64 start, const QList<QByteArray>& events, bool compressed = false)
{
    DumpBuilder builder;
    builder.info().startTimestamp = start;
    builder.info().compressed = compressed;
    builder.addChunk(events);
    return builder.toByteArray();
}

// A StartAudio event used as a marker: its value shows up in applied entries, so each row can tell
// which event went into which frame.
QByteArray tag(qint64 ts, qint32 value)
{
    return DumpBuilder::startAudioEvent(ts, value);
}

// A reader with its decoder state in reach. The cameras "cam" and "" (an empty id) belong
// to participants; any other camera is seen by nobody.
class ProbeRecreator : public Recreator
{
public:
    // A reader with no file, given two participants, "cam" and the empty id, before
    // settleVp8Streams runs. The decodeEvent rows expect VP8 key frames of those two ids to be
    // decoded, and a key frame of any other id to be left undecoded.
    ProbeRecreator() : Recreator(QString(), {})
    {
        for (const QString& id : {QStringLiteral("cam"), QString()}) {
            Participant participant;
            participant.id = id;
            participants.insert(id, participant);
        }
        settleVp8Streams();
    }
    using Recreator::readBuffer;
};

// Stands for the encoder's frame queue: add() blocks the reader while `capacity`
// pictures wait, take() removes one.
class BoundedConsumer
{
public:
    explicit BoundedConsumer(int capacity) : m_capacity(capacity) {}

    // Blocks while the queue holds capacity entries and sets m_blocked while waiting, so the test
    // thread can see the reader stuck. m_received keeps every entry ever added; m_queue holds only
    // those not yet taken.
    void add(qint64 index, int repeat)
    {
        QMutexLocker lock(&m_mutex);
        // A loop, not a single wait, because wakeAll and spurious wake-ups can return before there
        // is room.
        while (m_queue.size() >= m_capacity) {
            m_blocked = true;
            m_notFull.wait(&m_mutex);
        }
        m_blocked = false;
        m_queue.append({index, repeat});
        m_received.append({index, repeat});
    }
    // Removes the oldest entry if there is one, and wakes the waiting reader in either case.
    void takeOne()
    {
        QMutexLocker lock(&m_mutex);
        if (!m_queue.isEmpty())
            m_queue.removeFirst();
        m_notFull.wakeAll();
    }
    bool isBlocked() const
    {
        QMutexLocker lock(&m_mutex);
        return m_blocked;
    }
    Handovers received() const
    {
        QMutexLocker lock(&m_mutex);
        return m_received;
    }

private:
    // mutable so the const readers can lock it.
    mutable QMutex m_mutex;
    QWaitCondition m_notFull;
    Handovers m_queue;
    Handovers m_received;
    int m_capacity;
    bool m_blocked = false;
};

// Text of an event record, field by field, for comparison with an expected text.
QString describe(const Event& event)
{
    // Null pictures show as "null" and others as their size, so a record compares as text without
    // pixel data.
    auto pictureText = [](const QImage& image) {
        if (image.isNull())
            return QStringLiteral("null");
        return QStringLiteral("%1x%2").arg(image.width()).arg(image.height());
    };
    // Any container with data() and size() becomes lowercase hex, so carried bytes show in the
    // order they were stored.
    auto bytesText = [](const auto& bytes) {
        QByteArray raw(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
        return QString::fromLatin1(raw.toHex());
    };
    const QVariant& d = event.data;
    switch (event.type) {
    case HeaderType::None:
        // A None record shows whether it carries data, so a None that holds something does not
        // match a plain "0".
        return d.isValid() ? QStringLiteral("0 with data") : QStringLiteral("0");
    case HeaderType::VideoFrame: {
        const auto r = d.value<VideoFrame>();
        return QStringLiteral("1 id=%1 image=%2").arg(r.id, pictureText(r.image));
    }
    case HeaderType::AudioFrame: {
        const auto r = d.value<AudioFrame>();
        return QStringLiteral("2 type=%1 c1=%2 size=%3 c2=%4 data=%5")
            .arg(r.frameType)
            .arg(bytesText(r.carried1))
            .arg(r.dataSize)
            .arg(bytesText(r.carried2))
            .arg(QString::fromLatin1(r.data.toHex()));
    }
    // Both types use the ScreenshareFrame record; the leading type number tells them apart.
    case HeaderType::ScreenshareFrame:
    case HeaderType::ScreenshareUpdate: {
        const auto r = d.value<ScreenshareFrame>();
        return QStringLiteral("%1 format=%2 x=%3 y=%4 w=%5 h=%6 size=%7 image=%8")
            .arg(int(event.type))
            .arg(r.format)
            .arg(r.x)
            .arg(r.y)
            .arg(r.width)
            .arg(r.height)
            .arg(r.dataSize)
            .arg(pictureText(r.image));
    }
    case HeaderType::CursorPos: {
        const auto r = d.value<CursorPosHeader>();
        return QStringLiteral("5 x=%1 y=%2").arg(r.x).arg(r.y);
    }
    case HeaderType::CursorPixmap: {
        const auto r = d.value<CursorPixmap>();
        return QStringLiteral("6 hot=%1,%2 w=%3 h=%4 size=%5 pixmap=%6")
            .arg(r.hotX)
            .arg(r.hotY)
            .arg(r.width)
            .arg(r.height)
            .arg(r.dataSize)
            .arg(pictureText(r.pixmap.toImage()));
    }
    case HeaderType::LayoutChange: {
        const auto r = d.value<LayoutChangeHeader>();
        return QStringLiteral("7 layout=%1 strip=%2 c=%3").arg(r.layout).arg(r.stripOnTop).arg(bytesText(r.carried));
    }
    case HeaderType::NewParticipant: {
        const auto r = d.value<NewParticipant>();
        return QStringLiteral("8 id=%1 name=%2").arg(r.id, r.name);
    }
    case HeaderType::SetParticipantPos: {
        const auto r = d.value<SetParticipantPos>();
        return QStringLiteral("9 id=%1 pos=%2").arg(r.id).arg(r.pos);
    }
    case HeaderType::DeleteParticipant:
        return QStringLiteral("10 id=%1").arg(d.value<DeleteParticipant>().id);
    case HeaderType::SetDefaultCamera:
        return QStringLiteral("11 id=%1").arg(d.value<SetDefaultCamera>().id);
    case HeaderType::SetAudioStatus: {
        const auto r = d.value<SetAudioStatus>();
        return QStringLiteral("12 id=%1 shown=%2 muted=%3").arg(r.id).arg(r.audioShown).arg(r.muted);
    }
    case HeaderType::SetSpeakerId: {
        const auto r = d.value<SetSpeakerId>();
        return QStringLiteral("13 id=%1 name=%2").arg(r.id, r.name);
    }
    case HeaderType::StartAudio:
        return QStringLiteral("14 value=%1").arg(d.value<StartAudioHeader>().value);
    case HeaderType::StopAudio:
        return QStringLiteral("15 value=%1").arg(d.value<StopAudioHeader>().value);
    case HeaderType::ScreensharingVideoFrame:
        return QStringLiteral("18 image=%1").arg(pictureText(d.value<ScreensharingVideoFrame>().image));
    default:
        return QStringLiteral("unexpected %1").arg(int(event.type));
    }
}

// Converts to ARGB32 first, so Indexed8, RGBA64 and other formats compare as QRgb; opaque black is
// 0xff000000.
bool allPixels(const QImage& image, QRgb value)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            if (argb.pixel(x, y) != value)
                return false;
    return true;
}

} // namespace

class TestRecreator : public QObject
{
    Q_OBJECT

private slots:
    void timing_data();
    void timing();
    void progress_data();
    void progress();
    void openFailures();
    void decodeEvent_data();
    void decodeEvent();
    void undecodableJpeg_data();
    void undecodableJpeg();
    void damagedEventDecodesToNothing();
    void recordsAreRegisteredMetaTypes();
    void headerSize_data();
    void headerSize();
    void pauseHoldsAndResumeFinishes();
    void cancelWhilePausedEndsQuietly();
    void cancelWhileBlockedOnFullConsumer();
    void releasingARunningReaderEndsItFirst();
};

// Each row has a dump, the expected hand-overs as (frame index, repeat count), the expected
// applied events and console lines. The rows show 50 ms per frame, so an event 1000 ms after the
// start lands in frame 20.
void TestRecreator::timing_data()
{
    QTest::addColumn<QByteArray>("dump");
    QTest::addColumn<Handovers>("frames");
    QTest::addColumn<QStringList>("applied");
    QTest::addColumn<QStringList>("lines");

    const qint64 s = 1'000'000;   // start of the recording on the recorder's clock

    // 0, 10 and 49 ms all fall before 50 ms, so everything is frame 0 and only one picture is
    // handed over.
    QTest::newRow("all events in frame 0: one hand-over at the end")
        << dumpOf(s, {tag(s, 1), tag(s + 10, 2), tag(s + 49, 3)})
        << Handovers{{0, 1}}
        << QStringList{"s1@0/f0", "s2@10/f0", "s3@49/f0"}
        << QStringList{};
    // Frame 0 is handed over first, then frames 1 to 19 as one hand-over with repeat 19 since
    // nothing changed, then frame 20 holding the event.
    QTest::newRow("first event at 1000 ms: frame 0, then 19 repeats, then frame 20")
        << dumpOf(s, {tag(s + 1000, 1)})
        << Handovers{{0, 1}, {1, 19}, {20, 1}}
        << QStringList{"s1@1000/f20"}
        << QStringList{};
    // Events are applied in time order, and the two at 40 ms keep their file order; 60 ms is frame
    // 1.
    QTest::newRow("45, 40, 40 and 60 ms: time order, equal times in file order")
        << dumpOf(s, {tag(s + 45, 1), tag(s + 40, 2), tag(s + 40, 3), tag(s + 60, 4)})
        << Handovers{{0, 1}, {1, 1}}
        << QStringList{"s2@40/f0", "s3@40/f0", "s1@45/f0", "s4@60/f1"}
        << QStringList{};
    // Once frame 2 (120 ms) has been reached, the event at 30 ms belongs to a frame already handed
    // over and is dropped. The console line ends in its type, 14.
    QTest::newRow("event at 30 ms after one at 120 ms is out of time")
        << dumpOf(s, {tag(s + 120, 1), tag(s + 30, 2), tag(s + 130, 3)})
        << Handovers{{0, 1}, {1, 1}, {2, 1}}
        << QStringList{"s1@120/f2", "s3@130/f2"}
        << QStringList{"INFO:Skipping event that's out of time14"};
    // -30 ms counts as frame 0, -50 ms is dropped, and -49 ms is kept; the kept events are applied
    // in time order (-49 before -30), not in file order.
    QTest::newRow("30 ms before the start is frame 0, 50 ms before is out of time")
        << dumpOf(s, {tag(s - 30, 1), tag(s - 50, 2), tag(s - 49, 3)})
        << Handovers{{0, 1}}
        << QStringList{"s3@-49/f0", "s1@-30/f0"}
        << QStringList{"INFO:Skipping event that's out of time14"};
    // The 15000 ms pause is taken out of the times after it: 26000 - 15000 = 11000 ms, and 11000 /
    // 50 = frame 220.
    QTest::newRow("pause 10 000 to 25 000: event at 26 000 lands in frame 220")
        << dumpOf(s, {DumpBuilder::pauseEvent(s + 10'000), DumpBuilder::resumeEvent(s + 25'000), tag(s + 26'000, 1)})
        << Handovers{{0, 1}, {1, 219}, {220, 1}}
        << QStringList{"s1@11000/f220"}
        << QStringList{};
    // The pauses last 2000 and 5000 ms. 5000 ms is frame 100; 15000 - 2000 = 13000 ms is frame
    // 260; 26000 - 7000 = 19000 ms is frame 380.
    QTest::newRow("two pauses: their lengths add up")
        << dumpOf(s, {tag(s + 5000, 1), DumpBuilder::pauseEvent(s + 10'000), DumpBuilder::resumeEvent(s + 12'000),
                      tag(s + 15'000, 2), DumpBuilder::pauseEvent(s + 20'000), DumpBuilder::resumeEvent(s + 25'000),
                      tag(s + 26'000, 3)})
        << Handovers{{0, 1}, {1, 99}, {100, 1}, {101, 159}, {260, 1}, {261, 119}, {380, 1}}
        << QStringList{"s1@5000/f100", "s2@13000/f260", "s3@19000/f380"}
        << QStringList{};
    // With no pause open, nothing is taken out: 6000 ms is frame 120.
    QTest::newRow("resume mark without a pause mark is ignored")
        << dumpOf(s, {DumpBuilder::resumeEvent(s + 5000), tag(s + 6000, 1)})
        << Handovers{{0, 1}, {1, 119}, {120, 1}}
        << QStringList{"s1@6000/f120"}
        << QStringList{"INFO:Resume mark without a pause mark. Ignoring it..."};
    // The resume at 9000 ms is earlier than the pause at 10000 ms and is ignored; the one at 12000
    // ms closes the pause, so 13000 - 2000 = 11000 ms gives frame 220.
    QTest::newRow("resume mark timed before its pause mark is ignored; the pause stays open")
        << dumpOf(s, {tag(s + 1000, 1), DumpBuilder::pauseEvent(s + 10'000), DumpBuilder::resumeEvent(s + 9000),
                      DumpBuilder::resumeEvent(s + 12'000), tag(s + 13'000, 2)})
        << Handovers{{0, 1}, {1, 19}, {20, 1}, {21, 199}, {220, 1}}
        << QStringList{"s1@1000/f20", "s2@11000/f220"}
        << QStringList{"INFO:Resume mark without a pause mark. Ignoring it..."};
    // The event's size field and three trailing bytes reach past its own parts; the reader must
    // move on by the size, or the marker after it would be misread.
    QTest::newRow("event size covering bytes after its parts: the next event is read at its end")
        << dumpOf(s, {DumpBuilder::setDefaultCameraEvent(s + 10, "p1", DumpBuilder::Overrides().withTrailing("xyz").withSize(5)),
                      tag(s + 20, 1)})
        << Handovers{{0, 1}}
        << QStringList{"t11@10/f0", "s1@20/f0"}
        << QStringList{};
    // An unknown type still moves the frames on to its time (frame 20) before it is skipped.
    QTest::newRow("unknown type in time: skipped, frames handed over up to it")
        << dumpOf(s, {DumpBuilder::unknownEvent(s + 1000, 99, QByteArray(13, 'x')), tag(s + 1010, 1)})
        << Handovers{{0, 1}, {1, 19}, {20, 1}}
        << QStringList{"s1@1010/f20"}
        << QStringList{"INFO:Unknown event type. Skipping it..."};
    // The console line ends in 0 here, not in the unknown type 99, and the 17 payload bytes are
    // passed over so the next marker is read.
    QTest::newRow("unknown type out of time: line ends in 0, its bytes skipped")
        << dumpOf(s, {tag(s + 120, 1), DumpBuilder::unknownEvent(s + 30, 99, QByteArray(17, '\x0e')), tag(s + 130, 2)})
        << Handovers{{0, 1}, {1, 1}, {2, 1}}
        << QStringList{"s1@120/f2", "s2@130/f2"}
        << QStringList{"INFO:Skipping event that's out of time0"};
    // The frame index would be INT_MAX + 1, which does not fit the int frame index, so the event
    // counts as out of time instead of wrapping.
    QTest::newRow("frame index beyond 32 bits is out of time")
        << dumpOf(s, {tag(s + 50 * (qint64(std::numeric_limits<int>::max()) + 1), 1), tag(s + 60, 2)})
        << Handovers{{0, 1}, {1, 1}}
        << QStringList{"s2@60/f1"}
        << QStringList{"INFO:Skipping event that's out of time14"};
    // With the start at -1000, subtracting it from the largest qint64 would overflow; the event
    // counts as out of time, and the next one, 60 ms after the start, is frame 1.
    QTest::newRow("time that overflows on subtraction is out of time")
        << dumpOf(-1000, {tag(std::numeric_limits<qint64>::max(), 1), tag(-1000 + 60, 2)})
        << Handovers{{0, 1}, {1, 1}}
        << QStringList{"s2@60/f1"}
        << QStringList{"INFO:Skipping event that's out of time14"};

    // The second chunk starts with an event at 60 ms, in frame 1 like the 70 ms event that ends
    // the first chunk. The frame must take in both chunks and apply 60 ms before 70 ms.
    DumpBuilder twoChunks;
    twoChunks.info().startTimestamp = s;
    twoChunks.info().compressed = true;
    twoChunks.addChunk({tag(s + 10, 1), tag(s + 70, 2)});
    twoChunks.addChunk({tag(s + 60, 3), tag(s + 200, 4)});
    QTest::newRow("compressed chunks: one frame may span two chunks")
        << twoChunks.toByteArray()
        << Handovers{{0, 1}, {1, 1}, {2, 2}, {4, 1}}
        << QStringList{"s1@10/f0", "s3@60/f1", "s2@70/f1", "s4@200/f4"}
        << QStringList{};
}

// Runs each dump and compares everything the reader reported.
void TestRecreator::timing()
{
    QFETCH(QByteArray, dump);
    QFETCH(Handovers, frames);
    QFETCH(QStringList, applied);
    QFETCH(QStringList, lines);

    const ReaderRun run = readDump(dump);
    QVERIFY(run.finished);
    QCOMPARE(run.errors, QStringList());
    QCOMPARE(run.lines, lines);
    QCOMPARE(run.applied, applied);
    QCOMPARE(run.frames, frames);

    // Every frame index from 0 to the last is covered exactly once, in order.
    qint64 next = 0;
    // Each hand-over must start where the last one ended and cover at least one frame, so no frame
    // index is missed or handed over twice.
    for (const auto& [index, repeat] : run.frames) {
        QCOMPARE(index, next);
        QVERIFY(repeat >= 1);
        next = index + repeat;
    }
}

// Each row has a dump and the last percentage the reader must report. The rows show that progress
// counts only the bytes of events read, floored to a whole percent, out of the file size.
void TestRecreator::progress_data()
{
    QTest::addColumn<QByteArray>("dump");
    QTest::addColumn<double>("last");

    // Ten 28-byte events and one unknown event of 720 bytes: a 1000-byte chunk, 1166 bytes in all.
    QList<QByteArray> events;
    for (int i = 0; i < 10; ++i)
        events << tag(i * 10, i);
    // 24 header bytes plus 696 payload bytes make 720; the 28-byte markers are the same 24 header
    // bytes plus 4. 1000 / 1166 is 85.8 %, floored to 85.
    events << DumpBuilder::unknownEvent(200, 99, QByteArray(720 - 24, 'u'));
    const QByteArray dump = dumpOf(0, events);
    QCOMPARE(dump.size(), 1166);
    QTest::newRow("1166-byte file: last percentage 85") << dump << 85.0;

    DumpBuilder two;
    // Each event is 24 + 476 = 500 bytes; with the 4 size bytes per chunk, each chunk adds 504.
    two.addChunk(QList<QByteArray>{DumpBuilder::unknownEvent(0, 99, QByteArray(476, 'a'))});
    two.addChunk(QList<QByteArray>{DumpBuilder::unknownEvent(10, 99, QByteArray(476, 'b'))});
    // 152 + 10 + 2 * (4 + 500) = 1170 bytes; 1000 counted
    QTest::newRow("two chunks: size fields not counted") << two.toByteArray() << 85.0;

    // 152 + 10 + 4 + 28 + 24 = 218 bytes: the pause mark's 24 bytes are not counted, 28 / 218 is 12 %.
    QTest::newRow("pause and resume marks are not counted")
        << dumpOf(0, {tag(0, 1), DumpBuilder::pauseEvent(10)}) << 12.0;
    // 152 + 10 + 4 + 2 * 28 = 222 bytes: the dropped event counts too, 56 / 222 is 25 %.
    QTest::newRow("an event out of time is counted")
        << dumpOf(0, {tag(120, 1), tag(30, 2)}) << 25.0;
    // One compressed chunk: its events stand for its stored bytes.
    const QByteArray compressed = dumpOf(0, events, true);
    // The compressed chunk's stored size: the file less the same 152 + 10 + 4 bytes around the
    // chunk as in the uncompressed case.
    const qint64 stored = compressed.size() - 152 - 10 - 4;
    QTest::newRow("compressed chunk: counted in stored bytes")
        << compressed << std::floor(double(stored) / double(compressed.size()) * 100.0);
}

// Percentages must strictly increase, must never include 0, and must end at the row's value.
// progress() after the run must agree with the last signal.
void TestRecreator::progress()
{
    QFETCH(QByteArray, dump);
    QFETCH(double, last);

    const ReaderRun run = readDump(dump);
    QVERIFY(run.finished);
    QVERIFY(!run.progress.isEmpty());
    QVERIFY(!run.progress.contains(0.0));
    for (int i = 1; i < run.progress.size(); ++i)
        QVERIFY2(run.progress[i] > run.progress[i - 1], "a percentage was reported twice or went back");
    QCOMPARE(run.progress.last(), last);
    QCOMPARE(run.lastProgress, last);
}

// A missing file and an empty file must each give exactly one error with the expected text, no
// console line and no frames. Create must name the thread "Recreator thread".
void TestRecreator::openFailures()
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("missing.kzmeet"));
    ReaderRun run;
    {
        const QString empty = dir.filePath(QStringLiteral("empty.kzmeet"));
        QVERIFY(TestFiles::write(empty, QByteArray()));

        for (const auto& [path, text] : {std::pair{missing, QStringLiteral("Could not open file ") + missing},
                                         std::pair{empty, QStringLiteral("Dump file is empty")}}) {
            QSharedPointer<Recreator> reader = Recreator::Create(path, {});
            QCOMPARE(reader->objectName(), QStringLiteral("Recreator thread"));
            QStringList errors;
            int frames = 0;
            connect(reader.data(), &Recreator::error, reader.data(),
                    [&errors](const QString& reason) { errors << reason; }, Qt::DirectConnection);
            connect(reader.data(), &Recreator::videoFrame, reader.data(), [&frames] { ++frames; },
                    Qt::DirectConnection);
            ConsoleLog::startCapture();
            reader->start();
            QVERIFY(reader->wait(QDeadlineTimer(60000)));
            QCOMPARE(ConsoleLog::stopCapture().size(), 0);
            QCOMPARE(errors, QStringList{text});
            QCOMPARE(frames, 0);
        }
    }
}

// Each row has one encoded event, its expected describe() text and its console lines.
// O().withFiller(junk) puts the junk bytes into the parts of the event the reader must carry or
// skip.
void TestRecreator::decodeEvent_data()
{
    QTest::addColumn<QByteArray>("event");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("lines");

    using O = DumpBuilder::Overrides;
    // 32 distinct bytes, so the text shows which of them went where: the audio row carries the
    // first 28 in c1 and the last 4 in c2, and the layout row carries the first 3.
    const QByteArray junk = QByteArray::fromHex("a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90");
    const QByteArray jpeg = Pictures::solidJpeg({64, 48}, Qt::green);
    const QByteArray png = Pictures::solidPng({12, 20}, Qt::red);
    const QByteArray vp8Key = Pictures::vp8KeyFrame(Pictures::solid({32, 16}, Qt::blue));
    const QString nameWithBadUtf8 = QString::fromUtf8("Zo\xc3\xab ");

    // The header claims 1280x720 RGB32, but the picture must be the 64x48 that the JPEG data
    // decodes to.
    QTest::newRow("1 JPEG camera frame, header size differs from the picture")
        << DumpBuilder::videoFrameEvent(0, "p1", 1, QImage::Format_RGB32, 1280, 720, jpeg, false, O().withFiller(junk))
        << "1 id=p1 image=64x48" << QStringList{};
    QTest::newRow("1 VP8 key frame")
        << DumpBuilder::videoFrameEvent(0, "cam", 2, 0, 32, 16, vp8Key, true, O().withFiller(junk))
        << "1 id=cam image=32x16" << QStringList{};
    // A delta frame for an id with no decoder gives a null picture and an INFO line.
    QTest::newRow("1 VP8 delta frame without a decoder is skipped")
        << DumpBuilder::videoFrameEvent(0, "p2", 2, 0, 32, 16, QByteArray("\x01\x02\x03", 3), false)
        << "1 id=p2 image=null" << QStringList{"INFO:Skipped a VP8 frame for p2"};
    // Kept for when the camera shows: not decoded, and not skipped either.
    QTest::newRow("1 VP8 key frame of a camera nobody sees is not decoded")
        << DumpBuilder::videoFrameEvent(0, "p9", 2, 0, 32, 16, vp8Key, true) << "1 id=p9 image=null" << QStringList{};
    // The empty id is one of ProbeRecreator's participants, so its key frame is decoded.
    QTest::newRow("1 empty id, VP8 key frame")
        << DumpBuilder::videoFrameEvent(0, "", 2, 0, 32, 16, vp8Key, true) << "1 id= image=32x16" << QStringList{};
    // Frame type 3 is not handled: a null picture and a stderr line with its position in
    // recreator.cpp.
    QTest::newRow("1 frame type 3")
        << DumpBuilder::videoFrameEvent(0, "p3", 3, 0, 8, 8, QByteArray("abc"))
        << "1 id=p3 image=null" << QStringList{located(819, "Unsupported video frame type3")};
    QTest::newRow("2 audio frame keeps its uninterpreted bytes")
        << DumpBuilder::audioFrameEvent(0, 1, QByteArray("\x10\x20\x30", 3), O().withFiller(junk))
        << "2 type=1 c1=a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c size=3 c2=6d7e8f90 data=102030"
        << QStringList{};
    // With no filler given, the carried bytes read as zeros.
    QTest::newRow("2 audio frame with no data")
        << DumpBuilder::audioFrameEvent(0, 1, QByteArray())
        << "2 type=1 c1=00000000000000000000000000000000000000000000000000000000 size=0 c2=00000000 data="
        << QStringList{};
    QTest::newRow("3 whole screen-share picture")
        << DumpBuilder::screenshareFrameEvent(0, 1, 2, 64, 48, jpeg, 4)
        << QStringLiteral("3 format=4 x=1 y=2 w=64 h=48 size=%1 image=64x48").arg(jpeg.size()) << QStringList{};
    QTest::newRow("4 partial update")
        << DumpBuilder::screenshareUpdateEvent(0, -5, 7, 64, 48, jpeg, 5)
        << QStringLiteral("4 format=5 x=-5 y=7 w=64 h=48 size=%1 image=64x48").arg(jpeg.size()) << QStringList{};
    QTest::newRow("5 cursor position")
        << DumpBuilder::cursorPosEvent(0, -3, 1920) << "5 x=-3 y=1920" << QStringList{};
    QTest::newRow("6 cursor picture")
        << DumpBuilder::cursorPixmapEvent(0, 3, 2, 12, 20, png)
        << QStringLiteral("6 hot=3,2 w=12 h=20 size=%1 pixmap=12x20").arg(png.size()) << QStringList{};
    // Data that is not PNG gives a null pixmap and no console line.
    QTest::newRow("6 cursor picture that is not PNG")
        << DumpBuilder::cursorPixmapEvent(0, 1, 1, 4, 4, QByteArray("nope"))
        << "6 hot=1,1 w=4 h=4 size=4 pixmap=null" << QStringList{};
    // The whole flags byte 0xfe is kept as strip=254, and the three bytes after it are carried.
    QTest::newRow("7 layout change keeps the flags byte and the rest")
        << DumpBuilder::layoutChangeEvent(0, 1, 0xfe, O().withFiller(junk))
        << "7 layout=1 strip=254 c=a1b2c3" << QStringList{};
    // A hand-built event: id length 2 and name length 4 as little-endian 32-bit values, then "p1"
    // and the four name bytes, which end in a cut-off UTF-8 sequence. The name must be what
    // QString::fromUtf8 makes of the same bytes.
    QTest::newRow("8 new participant, malformed UTF-8 in the name")
        << DumpBuilder::event(HeaderType::NewParticipant, 0,
                              QByteArray::fromHex("0200000004000000"), QByteArray("p1Zo\xc3 ", 6))
        << QStringLiteral("8 id=p1 name=") + QString::fromUtf8("Zo\xc3 ", 4) << QStringList{};
    QTest::newRow("9 participant position")
        << DumpBuilder::setParticipantPosEvent(0, "p1", 7) << "9 id=p1 pos=7" << QStringList{};
    QTest::newRow("10 participant leaves")
        << DumpBuilder::deleteParticipantEvent(0, QString::fromUtf8("J\xc3\xb6rg")) << QString::fromUtf8("10 id=J\xc3\xb6rg")
        << QStringList{};
    QTest::newRow("11 camera off") << DumpBuilder::setDefaultCameraEvent(0, "p9") << "11 id=p9" << QStringList{};
    QTest::newRow("12 audio status, muted only")
        << DumpBuilder::setAudioStatusEvent(0, "p2", 0, 1) << "12 id=p2 shown=0 muted=1" << QStringList{};
    QTest::newRow("12 audio status with junk in the unread bytes")
        << DumpBuilder::setAudioStatusEvent(0, "p1", 1, 0, O().withFiller(junk))
        << "12 id=p1 shown=1 muted=0" << QStringList{};
    // The id keeps its NUL byte, since its length comes from the event, not from a terminator.
    QTest::newRow("13 speaker, id with a NUL byte")
        << DumpBuilder::setSpeakerIdEvent(0, QString::fromUtf8("a\0b", 3), nameWithBadUtf8)
        << QStringLiteral("13 id=%1 name=%2").arg(QString::fromUtf8("a\0b", 3), nameWithBadUtf8) << QStringList{};
    QTest::newRow("14 audio start") << DumpBuilder::startAudioEvent(0, -9) << "14 value=-9" << QStringList{};
    QTest::newRow("15 audio stop") << DumpBuilder::stopAudioEvent(0, 123456) << "15 value=123456" << QStringList{};
    // An id length of 99 and a format of 77 are in the event, yet they must not change the decode.
    QTest::newRow("18 VP8 screen share, id length and format not read")
        << DumpBuilder::screensharingVideoFrameEvent(0, 2, 32, 16, vp8Key, true, 77, O().withIdLength(99).withFiller(junk))
        << "18 image=32x16" << QStringList{};
    // A delta frame with no screen-share decoder state gives a null picture and an INFO line.
    QTest::newRow("18 delta frame without a decoder")
        << DumpBuilder::screensharingVideoFrameEvent(0, 2, 32, 16, QByteArray("\x01\x02", 2), false)
        << "18 image=null" << QStringList{"INFO:Screensharing: Skipped a VP8 frame for screensharingDecoder"};
    QTest::newRow("18 frame type 1")
        << DumpBuilder::screensharingVideoFrameEvent(0, 1, 32, 16, jpeg, false)
        << "18 image=null" << QStringList{located(853, "Screensharing: Unsupported video frame type1")};
    // Resume, pause, 0 and 19 have no fields: they decode to a plain None, and the stream stays
    // right after the event header.
    QTest::newRow("16 resume: nothing read") << DumpBuilder::resumeEvent(0) << "0" << QStringList{};
    QTest::newRow("17 pause: nothing read") << DumpBuilder::pauseEvent(0) << "0" << QStringList{};
    QTest::newRow("0: nothing read") << DumpBuilder::unknownEvent(0, 0, {}) << "0" << QStringList{};
    QTest::newRow("19: nothing read") << DumpBuilder::unknownEvent(0, 19, {}) << "0" << QStringList{};
}

// getNextEvent on each event type, with junk in the bytes it must pass over: every field
// of the record, the console lines, and where the stream stands afterwards.
void TestRecreator::decodeEvent()
{
    // Decodes one event from a stream that starts just after its header and checks the record text
    // and the console lines, with no error signal.
    QFETCH(QByteArray, event);
    QFETCH(QString, expected);
    QFETCH(QStringList, lines);

    // A second event follows, so that a reader that overruns is caught.
    EventStream events(event + DumpBuilder::stopAudioEvent(0, 4242));
    const EventHeader header = events.readHeader();

    ProbeRecreator reader;
    QStringList errors;
    connect(&reader, &Recreator::error, &reader, [&errors](const QString& r) { errors << r; });
    ConsoleLog::startCapture();
    const Event decoded = reader.getNextEvent(events.stream(), header.type);
    QStringList seen;
    for (const ConsoleLog::Line& line : ConsoleLog::stopCapture())
        seen << consoleText(line);

    QCOMPARE(describe(decoded), expected);
    QCOMPARE(seen, lines);
    QCOMPARE(errors, QStringList());
    // A field-less type leaves the stream at kEventHeaderSize. Any other type must leave it
    // exactly at the event's end, and the following event must then decode as "15 value=4242".
    const bool readsNothing = expected == QLatin1String("0");
    QCOMPARE(events.pos(), readsNothing ? qint64(kEventHeaderSize) : qint64(event.size()));
    if (!readsNothing) {
        const EventHeader next = events.readHeader();
        QCOMPARE(describe(reader.getNextEvent(events.stream(), next.type)), QStringLiteral("15 value=4242"));
    }
}

// For camera events (1) and whole screen-share events (3): each row gives the header's size and
// format, and the picture size expected when the JPEG data does not decode; an invalid size means
// a null picture.
void TestRecreator::undecodableJpeg_data()
{
    QTest::addColumn<int>("frameType");   // 1 camera, 3 screen share
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("format");
    QTest::addColumn<QSize>("size");      // invalid: null picture

    for (int eventType : {1, 3}) {
        const QByteArray p = QByteArray::number(eventType) + " ";
        // A camera picture larger than the canvas is made at the largest size it can be
        // drawn at (1880x1058 at most); the shared screen keeps the header's size.
        const bool camera = eventType == 1;
        QTest::newRow(p + "RGB32 64x48: black") << eventType << 64 << 48 << int(QImage::Format_RGB32) << QSize(64, 48);
        QTest::newRow(p + "RGB32 1920x1080: black")
            << eventType << 1920 << 1080 << int(QImage::Format_RGB32) << QSize(1920, 1080);
        // 3840x2160 is too large for a camera, so it is reduced to 1880 wide with the aspect kept:
        // 1880 × 2160 / 3840 = 1057.5, shown as 1058.
        QTest::newRow(p + "RGB32 3840x2160: black")
            << eventType << 3840 << 2160 << int(QImage::Format_RGB32) << (camera ? QSize(1880, 1058) : QSize(3840, 2160));
        // 2 × 1880 / 8192 is below 1, and the row expects a height of 1 for the camera.
        QTest::newRow(p + "ARGB32 8192x2: black")
            << eventType << 8192 << 2 << int(QImage::Format_ARGB32) << (camera ? QSize(1880, 1) : QSize(8192, 2));
        QTest::newRow(p + "Indexed8 5x5: black") << eventType << 5 << 5 << int(QImage::Format_Indexed8) << QSize(5, 5);
        // 8192 is the widest accepted; one pixel more gives a null picture, for the shared screen
        // too.
        QTest::newRow(p + "8193 wide: null") << eventType << 8193 << 2 << int(QImage::Format_RGB32) << QSize();
        QTest::newRow(p + "RGBA64 16x16: black") << eventType << 16 << 16 << int(QImage::Format_RGBA64) << QSize(16, 16);
        // 8192x8192 at 128 bits per pixel would be 1 GiB from one damaged header.
        QTest::newRow(p + "RGBA32FPx4 8192x8192: null") << eventType << 8192 << 8192 << int(QImage::Format_RGBA32FPx4) << QSize();
        QTest::newRow(p + "huge: null") << eventType << 0x7fffffff << 0x7fffffff << int(QImage::Format_RGB32) << QSize();
        QTest::newRow(p + "negative: null") << eventType << -4 << 4 << int(QImage::Format_RGB32) << QSize();
        // 0 is QImage::Format_Invalid, and 999 is not a format at all.
        QTest::newRow(p + "format 0: null") << eventType << 4 << 4 << 0 << QSize();
        QTest::newRow(p + "format 999: null") << eventType << 4 << 4 << 999 << QSize();
    }
}

// JPEG data that does not decode: a black picture of the header's size when that is sane
// (reduced for a camera larger than the canvas).
void TestRecreator::undecodableJpeg()
{
    // Builds a camera or screen-share event with bytes that are not a JPEG, decodes it, and checks
    // that the picture is null or black with the header's format and the expected size.
    QFETCH(int, frameType);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, format);
    QFETCH(QSize, size);

    // The first two bytes are the JPEG start marker, so the data looks like a JPEG until the
    // decoder reads further.
    const QByteArray garbage("\xff\xd8not a jpeg at all", 19);
    EventStream events(frameType == 1
                           ? DumpBuilder::videoFrameEvent(0, "p", 1, format, width, height, garbage)
                           : DumpBuilder::screenshareFrameEvent(0, 0, 0, width, height, garbage, format));
    const EventHeader header = events.readHeader();

    ProbeRecreator reader;
    const Event event = reader.getNextEvent(events.stream(), header.type);
    const QImage image = frameType == 1 ? event.data.value<VideoFrame>().image
                                        : event.data.value<ScreenshareFrame>().image;
    if (!size.isValid()) {
        QVERIFY(image.isNull());
        return;
    }
    QCOMPARE(image.size(), size);
    QCOMPARE(int(image.format()), format);
    QVERIFY(allPixels(image, qRgb(0, 0, 0)));
}

// An event whose id runs past the data decodes to nothing, and leaves the reader able
// to decode the next one.
void TestRecreator::damagedEventDecodesToNothing()
{
    // The id length is 500, past the end of the event; the decode must give None. The read buffer
    // must not grow to the claimed length, and the same reader must decode the next event.
    ProbeRecreator reader;
    const QByteArray damaged = DumpBuilder::newParticipantEvent(0, "p1", "Ann", DumpBuilder::Overrides().withIdLength(500));
    EventStream damagedEvent(damaged);
    QCOMPARE(damagedEvent.readHeader().type, HeaderType::NewParticipant);
    QCOMPARE(describe(reader.getNextEvent(damagedEvent.stream(), HeaderType::NewParticipant)), QStringLiteral("0"));
    QVERIFY(reader.readBuffer.size() <= damaged.size());

    EventStream goodEvent(DumpBuilder::newParticipantEvent(0, "p2", "Bo"));
    QCOMPARE(goodEvent.readHeader().type, HeaderType::NewParticipant);
    QCOMPARE(describe(reader.getNextEvent(goodEvent.stream(), HeaderType::NewParticipant)), QStringLiteral("8 id=p2 name=Bo"));
}

void TestRecreator::recordsAreRegisteredMetaTypes()
{
    ProbeRecreator reader;   // registers them
    for (const char* name : {"VideoFrame", "AudioFrame", "ScreenshareFrame", "CursorPosHeader", "CursorPixmap",
                             "LayoutChangeHeader", "NewParticipant", "SetParticipantPos", "DeleteParticipant",
                             "SetDefaultCamera", "SetAudioStatus", "SetSpeakerId", "StartAudioHeader",
                             "StopAudioHeader", "ScreensharingVideoFrame", "Event"})
        QVERIFY2(QMetaType::fromName(name).isValid(), name);
    // The registered name must map to the metatype of the C++ type itself, not to another type of
    // that name.
    QCOMPARE(QMetaType::fromName("VideoFrame"), QMetaType::fromType<VideoFrame>());
}

void TestRecreator::headerSize_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("size");

    // The expected fixed-header sizes in bytes. Resume and pause (16 and 17) have none, and 0, 19,
    // -1, 99 and INT_MIN, none of which is a known type, must give 0.
    const QList<std::pair<int, int>> table{{1, 28}, {2, 40},  {3, 24},  {4, 24},  {5, 8},   {6, 20},  {7, 8},
                                           {8, 8},  {9, 8},   {10, 4},  {11, 4},  {12, 8},  {13, 8},  {14, 4},
                                           {15, 4}, {16, 0},  {17, 0},  {18, 28}, {0, 0},   {19, 0},  {-1, 0},
                                           {99, 0}, {std::numeric_limits<int>::min(), 0}};
    for (const auto& [type, size] : table)
        QTest::addRow("type %d", type) << type << size;
}

// The fixed-header size of each event type, as the dump format lays them out.
void TestRecreator::headerSize()
{
    QFETCH(int, type);
    QFETCH(int, size);
    ProbeRecreator reader;
    // The int is cast straight to HeaderType, so values with no enumerator are tried too.
    QCOMPARE(reader.getHeaderSize(HeaderType(type)), size);
}

namespace {

// A dump with events at frames 0, 20, 40 and 60.
QString fourFrameDump(QTemporaryDir& dir)
{
    // Markers at 0, 1000, 2000 and 3000 ms, which the pause tests expect in frames 0, 20, 40 and
    // 60.
    const QString path = dir.filePath(QStringLiteral("rec.kzmeet"));
    DumpBuilder builder;
    builder.addChunk({tag(0, 1), tag(1000, 2), tag(2000, 3), tag(3000, 4)});
    if (!builder.writeTo(path))
        qFatal("cannot write the dump");
    return path;
}

// The reader and what it handed over. The mutex guards frames and errors, which the reader's
// thread writes while the test thread reads them.
struct PausedReader
{
    QSharedPointer<Recreator> reader;
    QMutex mutex;
    Handovers frames;
    QStringList errors;
};

// Starts a reader that pauses itself when it hands over frame 0.
void startSelfPausing(PausedReader& p, const QString& path)
{
    // pause() is called on the reader's own thread from inside the frame-0 slot. The tests then
    // expect one more hand-over, frames 1 to 19, before the reader holds.
    p.reader = Recreator::Create(path, {});
    Recreator* reader = p.reader.data();
    QObject::connect(reader, &Recreator::videoFrame, reader, [&p, reader](const QImage&, qint64 index, int repeat) {
        QMutexLocker lock(&p.mutex);
        p.frames.append({index, repeat});
        if (index == 0)
            reader->pause();
    }, Qt::DirectConnection);
    QObject::connect(reader, &Recreator::error, reader, [&p](const QString& r) {
        QMutexLocker lock(&p.mutex);
        p.errors << r;
    }, Qt::DirectConnection);
    reader->start();
}

} // namespace

// The reader must hold with its thread still running and only frames 0 to 19 handed over. After
// resume it must run to the end and hand over every frame up to 60.
void TestRecreator::pauseHoldsAndResumeFinishes()
{
    QTemporaryDir dir;
    PausedReader p;
    startSelfPausing(p, fourFrameDump(dir));

    QTRY_VERIFY_WITH_TIMEOUT(p.reader->isHeldAtPausePoint(), 60000);
    QVERIFY(p.reader->isRunning());
    {
        QMutexLocker lock(&p.mutex);
        QCOMPARE(p.frames, (Handovers{{0, 1}, {1, 19}}));
    }

    p.reader->resume();
    QVERIFY(p.reader->wait(QDeadlineTimer(60000)));
    QCOMPARE(p.frames, (Handovers{{0, 1}, {1, 19}, {20, 1}, {21, 19}, {40, 1}, {41, 19}, {60, 1}}));
    QCOMPARE(p.errors, QStringList());
}

// Cancelling a held reader must end its thread with nothing more handed over, not even the last
// picture, and with no error.
void TestRecreator::cancelWhilePausedEndsQuietly()
{
    QTemporaryDir dir;
    PausedReader p;
    startSelfPausing(p, fourFrameDump(dir));

    QTRY_VERIFY_WITH_TIMEOUT(p.reader->isHeldAtPausePoint(), 60000);
    p.reader->cancel();
    QVERIFY(p.reader->wait(QDeadlineTimer(60000)));
    QCOMPARE(p.frames, (Handovers{{0, 1}, {1, 19}}));   // no final picture
    QCOMPARE(p.errors, QStringList());
}

// The consumer holds two pictures and blocks the reader on the third; the third hand-over
// is the first of a pair (a frame, then a quiet stretch). After cancel, one picture taken
// by the consumer lets the reader end without handing over anything more.
void TestRecreator::cancelWhileBlockedOnFullConsumer()
{
    // The events fall in frames 0, 1, 2, 20 and 40. With room for two pictures, the reader blocks
    // handing over frame 2, before the stretch from 3 to 19.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec.kzmeet"));
    DumpBuilder builder;
    builder.addChunk({tag(0, 1), tag(50, 2), tag(100, 3), tag(1000, 4), tag(2000, 5)});
    QVERIFY(builder.writeTo(path));

    BoundedConsumer consumer(2);
    QSharedPointer<Recreator> reader = Recreator::Create(path, {});
    QStringList errors;
    QMutex mutex;
    connect(reader.data(), &Recreator::videoFrame, reader.data(),
            [&consumer](const QImage&, qint64 index, int repeat) { consumer.add(index, repeat); },
            Qt::DirectConnection);
    connect(reader.data(), &Recreator::error, reader.data(), [&](const QString& r) {
        QMutexLocker lock(&mutex);
        errors << r;
    }, Qt::DirectConnection);
    reader->start();

    // Waits until the reader is stuck in add with two pictures queued.
    QTRY_VERIFY_WITH_TIMEOUT(consumer.isBlocked(), 60000);
    QCOMPARE(consumer.received(), (Handovers{{0, 1}, {1, 1}}));
    reader->cancel();
    // Still running, because it is blocked in the consumer, not ended by the cancel.
    QVERIFY(reader->isRunning());
    consumer.takeOne();
    const bool ended = reader->wait(QDeadlineTimer(60000));
    // If it did not end, the queue is drained so the blocked thread can leave add and be joined
    // before the test returns.
    if (!ended) {   // do not leave a blocked thread behind
        for (int i = 0; i < 100; ++i)
            consumer.takeOne();
        reader->wait();
    }
    QVERIFY(ended);
    // Frame 2 gets through once a place is free; after the cancel the reader must hand over
    // nothing else.
    QCOMPARE(consumer.received(), (Handovers{{0, 1}, {1, 1}, {2, 1}}));
    QCOMPARE(errors, QStringList());
}

// An owner that lets go of a reader whose thread still runs must not bring the program
// down: the reader is cancelled and waited for.
void TestRecreator::releasingARunningReaderEndsItFirst()
{
    // Drops the only owner while the reader is held at its pause point. The QPointer shows whether
    // the object was deleted, and the test expects deletion to return only after the thread has
    // ended, with no frames added.
    QTemporaryDir dir;
    PausedReader p;
    startSelfPausing(p, fourFrameDump(dir));
    QTRY_VERIFY_WITH_TIMEOUT(p.reader->isHeldAtPausePoint(), 60000);

    QPointer<Recreator> watch(p.reader.data());
    p.reader.reset();
    QVERIFY(watch.isNull());
    QCOMPARE(p.frames, (Handovers{{0, 1}, {1, 19}}));
    QCOMPARE(p.errors, QStringList());
}

QTEST_MAIN(TestRecreator)
#include "tst_recreator.moc"
