// Soak: fifty damaged copies of one real dump (cut, bytes flipped, chunk sizes and length
// fields changed, each from a fixed seed) converted one after another in ONE folder run of
// the real framecast program, headless. Every job either gives a video or fails with its
// console line; the run ends with the error page listing exactly the failed dumps; no lock
// file stays; the program's file descriptors and threads do not grow from job to job.
//
// What each copy should give is found first in this process, with the same header check
// and reader the program runs: whether the job fails, its first error line, and how many
// pictures the encoder gets.
#include "consolelog.h"
#include "converter.h"
#include "dumpbuilder.h"
#include "mediaprobe.h"
#include "recreator.h"
#include "samplemeeting.h"
#include "testfiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <algorithm>

namespace {

constexpr int kVariants = 50;
constexpr int kHangGuardMs = 15 * 60 * 1000;
// A damaged time stamp can move an event hours ahead, which is hours of repeated pictures to
// encode: such copies are set aside (the next seed is taken) so that the run stays short.
constexpr qint64 kMaxPictures = 1200;
// Slack for descriptors and threads that come and go within a job (the encoder's own
// threads, Qt's worker pool) on top of the most that the first jobs used.
constexpr int kSlack = 4;

// One length field in the dump: its offset and whether it is 64 bits wide.
struct Field
{
    qint64 offset = 0;
    bool wide = false;
};

// Where the chunk sizes and the events' length fields of an uncompressed dump lie.
struct DumpLayout
{
    QList<qint64> chunkSizes;
    QList<Field> lengths;
};

// Offsets, from the start of the fixed header, of the length fields of each event type.
QList<int> lengthFieldsOf(HeaderType type)
{
    switch (type) {
    case HeaderType::VideoFrame: return {0, 20};
    case HeaderType::AudioFrame: return {32};
    case HeaderType::ScreenshareFrame:
    case HeaderType::ScreenshareUpdate: return {20};
    case HeaderType::CursorPixmap: return {16};
    case HeaderType::NewParticipant:
    case HeaderType::SetSpeakerId: return {0, 4};
    case HeaderType::SetParticipantPos:
    case HeaderType::DeleteParticipant:
    case HeaderType::SetDefaultCamera:
    case HeaderType::SetAudioStatus: return {0};
    case HeaderType::ScreensharingVideoFrame: return {20};
    default: return {};
    }
}

DumpLayout layoutOf(const QByteArray& dump)
{
    DumpLayout layout;
    const auto* bytes = reinterpret_cast<const uchar*>(dump.constData());
    qint64 pos = kDumpFileHeaderSize + qFromLittleEndian<qint32>(bytes + 12);
    while (pos + 4 <= dump.size()) {
        const qint32 chunkSize = qFromLittleEndian<qint32>(bytes + pos);
        layout.chunkSizes.append(pos);
        const qint64 end = pos + 4 + chunkSize;
        qint64 event = pos + 4;
        while (event + kEventHeaderSize <= end) {
            const auto type = HeaderType(qFromLittleEndian<qint32>(bytes + event));
            const qint64 size = qFromLittleEndian<qint64>(bytes + event + 16);
            layout.lengths.append({event + 16, true});
            const qint64 fixed = event + kEventHeaderSize;
            for (int offset : lengthFieldsOf(type))
                layout.lengths.append({fixed + offset, false});
            event = fixed + fixedHeaderSize(type) + size;
        }
        pos = end;
    }
    return layout;
}

void putI32(QByteArray& dump, qint64 offset, qint32 value)
{
    qToLittleEndian<qint32>(value, dump.data() + offset);
}

qint32 getI32(const QByteArray& dump, qint64 offset)
{
    return qFromLittleEndian<qint32>(dump.constData() + offset);
}

// A new value for a length field: a neighbour of the old one, or one of the values that
// damaged files hold.
qint64 damagedLength(QRandomGenerator& rng, qint64 old)
{
    switch (rng.bounded(7)) {
    case 0: return -1;
    case 1: return 0;
    case 2: return 0x7FFFFFFF;
    case 3: return old + 1 + rng.bounded(16);
    case 4: return old - 1 - rng.bounded(16);
    case 5: return old * 2;
    default: return rng.bounded(1 << 20);
    }
}

enum class Damage { Cut, FlippedBytes, ChunkSize, LengthField };

QString damageName(Damage damage)
{
    switch (damage) {
    case Damage::Cut: return QStringLiteral("cut");
    case Damage::FlippedBytes: return QStringLiteral("flipped bytes");
    case Damage::ChunkSize: return QStringLiteral("chunk size");
    case Damage::LengthField: return QStringLiteral("length field");
    }
    return {};
}

QByteArray damaged(const QByteArray& good, const DumpLayout& layout, Damage damage, quint32 seed)
{
    QRandomGenerator rng(seed);
    QByteArray dump = good;
    switch (damage) {
    case Damage::Cut:
        dump.truncate(rng.bounded(kDumpFileHeaderSize, int(good.size())));
        break;
    case Damage::FlippedBytes:
        for (int i = 0, n = 1 + rng.bounded(8); i < n; ++i)
            dump[rng.bounded(int(good.size()))] ^= char(1 + rng.bounded(255));
        break;
    case Damage::ChunkSize: {
        const qint64 at = layout.chunkSizes.at(rng.bounded(int(layout.chunkSizes.size())));
        putI32(dump, at, qint32(damagedLength(rng, getI32(dump, at))));
        break;
    }
    case Damage::LengthField: {
        const Field field = layout.lengths.at(rng.bounded(int(layout.lengths.size())));
        const qint64 old = field.wide ? qFromLittleEndian<qint64>(dump.constData() + field.offset)
                                      : getI32(dump, field.offset);
        const qint64 value = damagedLength(rng, old);
        if (field.wide)
            qToLittleEndian<qint64>(value, dump.data() + field.offset);
        else
            putI32(dump, field.offset, qint32(value));
        break;
    }
    }
    return dump;
}

// What the program should do with one dump, found in this process.
struct Expected
{
    bool fails = false;
    QString errorLine;   // the first standard-error line of the header check or the reader
    qint64 pictures = 0; // pictures handed to the encoder
};

Expected expectedOutcome(Converter& converter, const QString& path)
{
    Expected expected;
    ConsoleLog::startCapture();
    if (converter.verifyFirstHeader(path)) {
        QSharedPointer<Recreator> reader = Recreator::Create(path, Recreator::RecreateOptions{});
        bool failed = false;
        qint64 pictures = 0;
        QObject::connect(reader.data(), &Recreator::error, reader.data(), [&failed] { failed = true; },
                         Qt::DirectConnection);
        QObject::connect(
            reader.data(), &Recreator::videoFrame, reader.data(),
            [&pictures](const QImage&, qint64, int repeat) { pictures += repeat; }, Qt::DirectConnection);
        reader->start();
        reader->wait();
        expected.fails = failed;
        expected.pictures = pictures;
    } else {
        expected.fails = true;
    }
    const QList<ConsoleLog::Line> lines = ConsoleLog::stopCapture();
    for (const ConsoleLog::Line& line : lines) {
        if (line.channel == ConsoleLog::Channel::Err) {
            expected.errorLine = line.text;
            break;
        }
    }
    return expected;
}

// The real dump: three seconds of a sample meeting with small pictures, stored chunks.
QByteArray realDump()
{
    SampleMeetingOptions o;
    o.durationSeconds = 3;
    o.participants = 3;
    o.cameraFramesPerSecond = 5;
    o.cameraSize = QSize(160, 90);
    o.screenSize = QSize(640, 360);
    o.screenUpdatesPerSecond = 4;
    o.speakerChangeSeconds = 1;
    o.pauseSeconds = 1;
    o.chunkMilliseconds = 250;
    o.compressed = false;
    o.startTimestamp = 1'000'000;
    return SampleMeeting::dumpBytes(o);
}

int entriesIn(const QString& path)
{
    return int(QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

// Descriptors and threads of the program, seen while one job's lock file existed.
struct JobSample
{
    int maxFds = 0;
    int maxThreads = 0;
    int samples = 0;
};

} // namespace

class TestSoak : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void damagedDumpsInOneRun();
};

void TestSoak::initTestCase()
{
    // Damaged pictures make Qt's image readers complain once per picture.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio.*=false"));
}

void TestSoak::damagedDumpsInOneRun()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.path();
    const QByteArray good = realDump();
    const DumpLayout layout = layoutOf(good);
    QVERIFY(layout.chunkSizes.size() > 4);
    QVERIFY(layout.lengths.size() > 50);

    // The copies, and what each should give.
    Converter converter;
    QStringList names;
    QList<Expected> expected;
    QStringList descriptions;
    const QString probePath = dir.filePath(QStringLiteral("probe.bin"));
    for (int i = 0; i < kVariants; ++i) {
        const auto damage = Damage(i % 4);
        const QString name = QStringLiteral("rec_%1.kzmeet").arg(i, 2, 10, QLatin1Char('0'));
        for (quint32 attempt = 0;; ++attempt) {
            QVERIFY2(attempt < 50, qPrintable(name));
            const quint32 seed = quint32(i) * 7919u + attempt * 104729u + 17u;
            const QByteArray bytes = damaged(good, layout, damage, seed);
            QVERIFY(TestFiles::write(probePath, bytes));
            const Expected outcome = expectedOutcome(converter, probePath);
            if (outcome.pictures > kMaxPictures)
                continue;
            QVERIFY(TestFiles::write(dir.filePath(name), bytes));
            names.append(name);
            expected.append(outcome);
            descriptions.append(QStringLiteral("%1 (%2, seed %3)").arg(name, damageName(damage)).arg(seed));
            break;
        }
    }
    QVERIFY(QFile::remove(probePath));
    const qsizetype failures = std::count_if(expected.cbegin(), expected.cend(), [](const Expected& e) { return e.fails; });
    // The damage must exercise both roads.
    QVERIFY2(failures > 5 && failures < kVariants - 5, qPrintable(QString::number(failures)));

    // One folder run, sampling the program's descriptors and threads while each job's lock exists.
    QTemporaryDir config;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    env.insert(QStringLiteral("FRAMECAST_TEST_AUTOMATION"), QStringLiteral("no"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(FRAMECAST_BINARY), {QStringLiteral("--directory-location"), folder});
    QVERIFY(process.waitForStarted());
    const QString proc = QStringLiteral("/proc/%1").arg(process.processId());
    QMap<int, JobSample> jobs;
    QElapsedTimer guard;
    guard.start();
    while (!process.waitForFinished(20)) {
        if (guard.elapsed() > kHangGuardMs) {
            process.kill();
            process.waitForFinished();
            QFAIL("framecast did not finish: hang guard");
        }
        const QStringList locks = QDir(folder).entryList({QStringLiteral("*.lock")}, QDir::Files | QDir::Hidden);
        if (locks.size() != 1)
            continue;
        const int job = int(names.indexOf(locks.first().chopped(5)));
        const int fds = entriesIn(proc + QStringLiteral("/fd"));
        const int threads = entriesIn(proc + QStringLiteral("/task"));
        // The lock may have gone while counting.
        if (job < 0 || fds == 0 || threads == 0 || !QFileInfo::exists(folder + QLatin1Char('/') + locks.first()))
            continue;
        JobSample& sample = jobs[job];
        sample.maxFds = qMax(sample.maxFds, fds);
        sample.maxThreads = qMax(sample.maxThreads, threads);
        ++sample.samples;
    }
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    QVERIFY2(out.contains(QStringLiteral("INFO:Converter done in ")), qPrintable(out.right(2000)));

    // The error page lists exactly the failed dumps, in job order.
    QString message = QStringLiteral("There was a problem converting the following files: ");
    for (int i = 0; i < kVariants; ++i) {
        if (expected[i].fails)
            message += names[i] + QStringLiteral("\\n");
    }
    QVERIFY2(err.contains(QStringLiteral("AUTOMATION:error-page ") + message + QLatin1Char('\n')),
             qPrintable(err.right(3000)));
    QCOMPARE(err.count(QStringLiteral("AUTOMATION:error-page ")), 1);

    // Each job: a whole video, or none and its console line.
    for (int i = 0; i < kVariants; ++i) {
        const QString video = folder + QLatin1Char('/') + names[i].chopped(7) + QStringLiteral(".mov");
        const QString what = descriptions[i];
        if (expected[i].fails) {
            QVERIFY2(!QFileInfo::exists(video), qPrintable(what));
            QVERIFY2(!expected[i].errorLine.isEmpty(), qPrintable(what));
            QVERIFY2(err.contains(expected[i].errorLine + QLatin1Char('\n')),
                     qPrintable(what + QStringLiteral(": ") + expected[i].errorLine));
            continue;
        }
        MediaProbe probe;
        QVERIFY2(probe.open(video), qPrintable(what + QStringLiteral(": ") + probe.errorString()));
        const MediaProbe::Stream* stream = probe.firstStream(QStringLiteral("video"));
        QVERIFY2(stream, qPrintable(what));
        QCOMPARE(stream->codecName, QStringLiteral("h264"));
        QCOMPARE(stream->width, 1920);
        QCOMPARE(qint64(stream->packetCount), expected[i].pictures);
    }

    // No lock file stays.
    QCOMPARE(QDir(folder).entryList({QStringLiteral("*.lock")}, QDir::Files | QDir::Hidden), QStringList());

    // Descriptors and threads: the later jobs use no more than the first ones did.
    QVERIFY2(jobs.size() >= kVariants / 2, qPrintable(QString::number(jobs.size())));
    const QList<int> sampled = jobs.keys();
    const int firstCount = int(sampled.size()) / 4;
    int baseFds = 0;
    int baseThreads = 0;
    for (int k = 0; k < firstCount; ++k) {
        baseFds = qMax(baseFds, jobs[sampled[k]].maxFds);
        baseThreads = qMax(baseThreads, jobs[sampled[k]].maxThreads);
    }
    QString table;
    for (int job : sampled) {
        table += QStringLiteral("%1: fds %2 threads %3 (%4 samples)\n")
                     .arg(names[job])
                     .arg(jobs[job].maxFds)
                     .arg(jobs[job].maxThreads)
                     .arg(jobs[job].samples);
    }
    for (int k = firstCount; k < sampled.size(); ++k) {
        const JobSample& sample = jobs[sampled[k]];
        QVERIFY2(sample.maxFds <= baseFds + kSlack, qPrintable(table));
        QVERIFY2(sample.maxThreads <= baseThreads + kSlack, qPrintable(table));
    }
    qInfo().noquote() << "jobs sampled:" << jobs.size() << "failed:" << failures << "\n" << table;
}

QTEST_MAIN(TestSoak)
#include "tst_soak.moc"
