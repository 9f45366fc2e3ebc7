// End to end: the real framecast program converts folders and single dumps written by the
// dump builder, headless, with settings from a temporary XDG_CONFIG_HOME. Message boxes and
// the error page are answered by the program's test hook (FRAMECAST_TEST_AUTOMATION).
#include "dumpbuilder.h"
#include "mediaprobe.h"
#include "pictures.h"
#include "programrun.h"
#include "recreator.h"
#include "samplemeeting.h"
#include "testfiles.h"

#include "layoutgeometry.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/statvfs.h>
#include <unistd.h>


namespace {

constexpr int kHangGuardMs = 300000;
constexpr qint64 kStart = 1000000;   // the recordings' start time, ms
const QString kVersionLine = QStringLiteral("INFO:Converter version v1.3-faabb57");
const QString kSummaryStart = QStringLiteral("INFO:Converter done in ");

struct RunResult
{
    int exitCode = -1;
    bool crashed = false;
    QStringList out;   // lines
    QString err;
};

// fileSizeLimit > 0: the program may write no file beyond that many bytes (a full disk).
RunResult runFramecast(const QStringList& args, const QString& automation, rlim_t fileSizeLimit = 0,
                       const QString& workingDirectory = QString())
{
    ProgramRun::Options options;
    options.automation = automation;
    options.fileSizeLimit = fileSizeLimit;
    options.workingDirectory = workingDirectory;
    options.hangGuardMs = kHangGuardMs;
    const ProgramRun run = ProgramRun::run(QStringLiteral(FRAMECAST_BINARY), args, options);
    return RunResult{run.exitCode, run.crashed, run.outLines(), run.err};
}

QString escaped(QString text)
{
    return text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
}

QByteArray cameraEvent(qint64 at, const QColor& colour)
{
    return DumpBuilder::videoFrameEvent(kStart + at, QStringLiteral("p1"), 1, QImage::Format_RGB32, 320, 240,
                                        Pictures::solidJpeg(QSize(320, 240), colour));
}

// One participant with a camera picture; the recording lasts `lengthMs`.
QByteArray shortDump(qint64 lengthMs = 2000, const QColor& colour = Qt::red)
{
    DumpBuilder builder;
    builder.info().startTimestamp = kStart;
    builder.addChunk({DumpBuilder::newParticipantEvent(kStart, QStringLiteral("p1"), QStringLiteral("Ann")),
                      cameraEvent(10, colour),
                      DumpBuilder::setAudioStatusEvent(kStart + lengthMs, QStringLiteral("p1"), 1, 0)});
    return builder.toByteArray();
}

// A new camera picture every frame for `frames` frames.
QByteArray busyDump(int frames)
{
    DumpBuilder builder;
    builder.info().startTimestamp = kStart;
    builder.info().compressed = true;
    QList<QByteArray> events{DumpBuilder::newParticipantEvent(kStart, QStringLiteral("p1"), QStringLiteral("Ann"))};
    for (int i = 0; i < frames; ++i) {
        events.append(cameraEvent(i * 50 + 10, QColor::fromHsv((i * 7) % 360, 255, 255)));
        if (events.size() == 40) {
            builder.addChunk(events);
            events.clear();
        }
    }
    if (!events.isEmpty())
        builder.addChunk(events);
    return builder.toByteArray();
}

// A picture at the start, an hour without events, then a new picture every frame.
QByteArray quietHourDump(int picturesAfter)
{
    DumpBuilder builder;
    builder.info().startTimestamp = kStart;
    builder.addChunk({DumpBuilder::newParticipantEvent(kStart, QStringLiteral("p1"), QStringLiteral("Ann")),
                      cameraEvent(10, Qt::red)});
    QList<QByteArray> events;
    for (int i = 0; i < picturesAfter; ++i)
        events.append(cameraEvent(3600 * 1000 + i * 50, QColor::fromHsv((i * 11) % 360, 255, 200)));
    builder.addChunk(events);
    return builder.toByteArray();
}

// Grid with one red camera picture, then from 1 s the screen share of a green screen.
QByteArray knownPicturesDump()
{
    DumpBuilder builder;
    builder.info().startTimestamp = kStart;
    builder.addChunk({DumpBuilder::newParticipantEvent(kStart, QStringLiteral("p1"), QStringLiteral("Ann")),
                      cameraEvent(10, Qt::red)});
    builder.addChunk({DumpBuilder::layoutChangeEvent(kStart + 1000, LayoutGeometry::kScreenshare, 1),
                      DumpBuilder::screenshareFrameEvent(kStart + 1000, 0, 0, 1280, 720,
                                                         Pictures::solidJpeg(QSize(1280, 720), Qt::green)),
                      DumpBuilder::setAudioStatusEvent(kStart + 3000, QStringLiteral("p1"), 1, 0)});
    return builder.toByteArray();
}

// Runs the ffmpeg tool; empty when it succeeded, else its complaint.
QString runFfmpeg(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-v", "error", "-y"} + arguments);
    if (!process.waitForFinished(kHangGuardMs))
        return QStringLiteral("ffmpeg did not finish");
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QString::fromLocal8Bit(process.readAllStandardError());
    return {};
}

// Two recordings made by FFmpeg (AAC in Matroska, 2 s and then 1.5 s) joined end to end, as
// a recorder that was restarted writes them: the time stamps run to 2 s and start again near
// 0. *first and *second: the packets of each recording.
bool writeJoinedRecordings(const QString& path, int* first, int* second, QString* error)
{
    QTemporaryDir parts;
    const QString a = parts.filePath(QStringLiteral("a.mka"));
    const QString b = parts.filePath(QStringLiteral("b.mka"));
    *error = runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "aac", a});
    if (error->isEmpty())
        *error = runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=880:duration=1.5", "-c:a", "aac", b});
    if (!error->isEmpty())
        return false;
    MediaProbe probeA;
    MediaProbe probeB;
    if (!probeA.open(a) || !probeB.open(b) || !probeA.firstStream("audio") || !probeB.firstStream("audio")) {
        *error = QStringLiteral("the recordings cannot be read back");
        return false;
    }
    *first = probeA.firstStream("audio")->packetCount;
    *second = probeB.firstStream("audio")->packetCount;
    if (!TestFiles::write(path, TestFiles::read(a) + TestFiles::read(b))) {
        *error = QStringLiteral("cannot write ") + path;
        return false;
    }
    return true;
}

// The last frame index the reader hands over for a dump.
qint64 lastFrameIndex(const QString& dump)
{
    QSharedPointer<Recreator> reader = Recreator::Create(dump, Recreator::RecreateOptions{});
    qint64 last = -1;
    QObject::connect(
        reader.data(), &Recreator::videoFrame, reader.data(),
        [&last](const QImage&, qint64 index, int repeat) { last = qMax(last, index + repeat - 1); },
        Qt::DirectConnection);
    reader->start();
    reader->wait();
    return last;
}

// A small file system of its own (tmpfs), mounted for as long as the object lives; needs the
// right to mount (root).
class SmallFileSystem
{
public:
    explicit SmallFileSystem(const QString& size)
    {
        m_mounted = m_dir.isValid()
            && QProcess::execute(QStringLiteral("mount"),
                                 {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", m_dir.path()}) == 0;
    }
    ~SmallFileSystem()
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {m_dir.path()});
    }
    bool mounted() const { return m_mounted; }
    QString path() const { return m_dir.path(); }
    // Fills the file system with one file until only about `bytes` stay free.
    bool leaveFree(qint64 bytes) const
    {
        struct statvfs fs {};
        if (::statvfs(QFile::encodeName(m_dir.path()).constData(), &fs) != 0)
            return false;
        const qint64 available = qint64(fs.f_bavail) * qint64(fs.f_frsize);
        return available > bytes && TestFiles::write(m_dir.filePath(QStringLiteral("filler")),
                                                     QByteArray(available - bytes, 'f'));
    }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};

} // namespace

class TestConversion : public QObject
{
    Q_OBJECT
private slots:
    void folderRun();
    void outcomesInOneFolder();
    void writerError();
    void diskFills_data();
    void diskFills();
    void emptyFolder();
    void folderNotThere_data();
    void folderNotThere();
    void folderNamesAreLocalPaths_data();
    void folderNamesAreLocalPaths();
    void relativeSingleFilePaths_data();
    void relativeSingleFilePaths();
    void drawTimestampSwitch_data();
    void drawTimestampSwitch();
    void singleFileRuns_data();
    void singleFileRuns();
    void lockHeldByLiveProcess_data();
    void lockHeldByLiveProcess();
    void lockDeclinedAfterAFailure();
    void stop_data();
    void stop();
};

// A folder of sample meetings and a dump with known pictures, converted with --delete-dumpfile.
void TestConversion::folderRun()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.path();
    SampleMeetingOptions sample;
    sample.durationSeconds = 6;
    sample.pauseSeconds = 1;
    QString error;
    QVERIFY2(SampleMeeting::writeSampleFolder(folder, &error, sample), qPrintable(error));
    QVERIFY(TestFiles::write(folder + "/rec_known.kzmeet", knownPicturesDump()));

    const QStringList dumps{SampleMeeting::kFirstDumpName, SampleMeeting::kSecondDumpName, "rec_known.kzmeet"};
    QList<qint64> frames;
    for (const QString& dump : dumps)
        frames.append(lastFrameIndex(folder + "/" + dump) + 1);
    QCOMPARE(frames.last(), 61);

    const RunResult run = runFramecast({"--directory-location", folder, "--delete-dumpfile", "true"}, "no");
    QVERIFY2(!run.crashed, qPrintable(run.err));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out.first(), kVersionLine);
    QVERIFY2(QRegularExpression(QStringLiteral("^INFO:Converter done in \\d\\d:\\d\\d:\\d\\d$")).match(run.out.last()).hasMatch(),
             qPrintable(run.out.join('\n')));
    QVERIFY(!run.err.contains(QLatin1String("AUTOMATION:error-page")));

    // Dumps gone, the audio file kept, one video per dump, nothing left over.
    QStringList videos;
    for (const QString& dump : dumps)
        videos.append(QFileInfo(dump).completeBaseName() + ".mov");
    QStringList expectedFiles = videos + QStringList{SampleMeeting::kAudioName, "playback.m3u"};
    expectedFiles.sort();
    QStringList files = TestFiles::names(folder);
    files.sort();
    QCOMPARE(files, expectedFiles);

    // The playlist, byte for byte: the jobs in run order (the paired dump first).
    const QByteArray title = QFileInfo(folder).fileName().toUtf8();
    QByteArray playlist = "#EXTM3U\n\n";
    for (const QString& video : videos)
        playlist += "#EXTINF:0," + title + " - " + video.toUtf8() + "\n" + video.toUtf8() + "\n\n";
    QCOMPARE(TestFiles::read(folder + "/playback.m3u"), playlist);

    for (int i = 0; i < videos.size(); ++i) {
        MediaProbe probe;
        QVERIFY2(probe.open(folder + "/" + videos[i]), qPrintable(probe.errorString()));
        const MediaProbe::Stream* video = probe.firstStream("video");
        QVERIFY(video);
        QCOMPARE(video->codecName, QStringLiteral("h264"));
        QCOMPARE(video->width, 1920);
        QCOMPARE(video->height, 1080);
        QCOMPARE(qRound(video->averageFrameRate), 20);
        QCOMPARE(qint64(video->packetCount), frames[i]);
        if (i == 0) {
            const MediaProbe::Stream* audio = probe.firstStream("audio");
            QVERIFY(audio);
            QCOMPARE(audio->codecName, QStringLiteral("aac"));
        }
    }

    // Known pictures: the participant's tile in the grid, then the shared screen.
    MediaProbe probe;
    QVERIFY(probe.open(folder + "/rec_known.mov"));
    const QRect canvasCentre(940, 520, 40, 40);
    const QRect shareArea = LayoutGeometry::shareAreaTopStrip(QSize(1920, 1080));
    const QRect shareCentre(shareArea.center() - QPoint(20, 20), QSize(40, 40));
    QColor tileAtHalfSecond, shareAtTwoSeconds;
    QVERIFY(probe.forEachVideoFrame([&](const MediaProbe::Frame& frame) {
        if (qAbs(frame.seconds - 0.5) < 0.01)
            tileAtHalfSecond = MediaProbe::averageColour(frame.image, canvasCentre);
        if (qAbs(frame.seconds - 2.0) < 0.01)
            shareAtTwoSeconds = MediaProbe::averageColour(frame.image, shareCentre);
        return true;
    }));
    QVERIFY2(MediaProbe::colourNear(tileAtHalfSecond, Qt::red), qPrintable(tileAtHalfSecond.name()));
    QVERIFY2(MediaProbe::colourNear(shareAtTwoSeconds, Qt::green), qPrintable(shareAtTwoSeconds.name()));
}

// One folder run over a dump of every outcome, with --delete-dumpfile.
void TestConversion::outcomesInOneFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.path();
    auto at = [&folder](const QString& name) { return folder + QLatin1Char('/') + name; };

    // Good, with its audio file.
    QVERIFY(TestFiles::write(at("rec_1.kzmeet"), shortDump()));
    QString error;
    QVERIFY2(SampleMeeting::writeToneAudio(at("audio_only1.m4a"), 3.0, 440, 44100, &error), qPrintable(error));
    // Wrong magic: refused by the header check.
    DumpBuilder wrongMagic;
    wrongMagic.header().magic = "KZMEET";
    wrongMagic.addChunk({DumpBuilder::newParticipantEvent(0, "p1", "Ann")});
    QVERIFY(wrongMagic.writeTo(at("rec_2.kzmeet")));
    // Cut off inside its chunk, beside an older video of the same name.
    const QByteArray whole = shortDump();
    QVERIFY(TestFiles::write(at("rec_3.kzmeet"), whole.left(whole.size() - 40)));
    const QByteArray olderVideo = QByteArray("an older video that must stay whole").repeated(100);
    QVERIFY(TestFiles::write(at("rec_3.mov"), olderVideo));
    // Good, without an audio file, beside an older video that it replaces.
    QVERIFY(TestFiles::write(at("rec_4.kzmeet"), shortDump(1500, Qt::blue)));
    QVERIFY(TestFiles::write(at("rec_4.mov"), olderVideo));
    // A name that would break the playlist into extra lines.
    const QString brokenName = QStringLiteral("rec_5\n#EXTINF:0,injected.kzmeet");
    QVERIFY(TestFiles::write(at(brokenName), shortDump()));
    // Good, but its final name is taken by a folder: the video cannot be put in place.
    QVERIFY(TestFiles::write(at("rec_6.kzmeet"), shortDump()));
    QVERIFY(QDir(folder).mkpath(QStringLiteral("rec_6.mov")));
    QVERIFY(TestFiles::write(at("rec_6.mov/keep.txt"), "kept"));

    const RunResult run = runFramecast({"--directory-location", folder, "--delete-dumpfile", "true"}, "no");
    QVERIFY2(!run.crashed, qPrintable(run.err));
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out.first(), kVersionLine);
    QVERIFY2(run.out.last().startsWith(kSummaryStart), qPrintable(run.out.join('\n')));

    // The failures, in job order, on the error page.
    const QString message = QStringLiteral("There was a problem converting the following files: ")
                            + QStringLiteral("rec_2.kzmeet\nrec_3.kzmeet\n") + brokenName
                            + QStringLiteral("\nrec_6.kzmeet\n");
    QVERIFY2(run.err.contains(QStringLiteral("AUTOMATION:error-page ") + escaped(message) + QLatin1Char('\n')),
             qPrintable(run.err));
    QVERIFY(run.err.contains(QStringLiteral("../../../libs/framecast/converter.cpp:464 File doesnt match header KZMEET 3735928559\n")));
    QVERIFY(run.err.contains(QStringLiteral("../../../libs/framecast/recreator.cpp:119 ")));

    struct Expected
    {
        QString name;
        bool present;
    };
    const QList<Expected> files{
        {"audio_only1.m4a", true},
        {"rec_1.kzmeet", false},   // converted and deleted
        {"rec_1.mov", true},
        {"rec_1.mov.tmp", false},
        {"rec_2.kzmeet", true},    // refused: the dump stays, the set-up's temporary video goes
        {"rec_2.mov.tmp", false},
        {"rec_2.mov", false},
        {"rec_3.kzmeet", true},    // failed while running: kept despite --delete-dumpfile
        {"rec_3.mov.tmp", false},
        {"rec_4.kzmeet", false},
        {"rec_4.mov", true},
        {brokenName, true},        // never started
        {brokenName.chopped(7) + ".mov.tmp", false},
        {"rec_6.kzmeet", true},    // not published: the complete video keeps its temporary name
        {"rec_6.mov.tmp", true},
        {"rec_6.mov/keep.txt", true},
    };
    for (const Expected& file : files)
        QVERIFY2(QFileInfo::exists(at(file.name)) == file.present, qPrintable(file.name));
    for (const QString& name : TestFiles::names(folder))
        QVERIFY2(!name.endsWith(QLatin1String(".lock")), qPrintable(name));
    QCOMPARE(TestFiles::read(at("rec_3.mov")), olderVideo);

    // The playlist lists every job that can stand in it as one entry.
    const QString title = QFileInfo(folder).fileName();
    QByteArray playlist = "#EXTM3U\n\n";
    for (const char* name : {"rec_1", "rec_2", "rec_3", "rec_4", "rec_6"})
        playlist += "#EXTINF:0," + title.toUtf8() + " - " + name + ".mov\n" + name + ".mov\n\n";
    QCOMPARE(TestFiles::read(at("playback.m3u")), playlist);

    // The two good videos: H.264 1920x1080 at 20 fps; the audio file's stream copied, or MP3.
    struct Video
    {
        const char* name;
        const char* audioCodec;
        int frames;
        QColor tile;
    };
    for (const Video& v : {Video{"rec_1.mov", "aac", 41, Qt::red}, Video{"rec_4.mov", nullptr, 31, Qt::blue}}) {
        MediaProbe probe;
        QVERIFY2(probe.open(at(v.name)), qPrintable(probe.errorString()));
        const MediaProbe::Stream* video = probe.firstStream("video");
        QVERIFY(video);
        QCOMPARE(video->codecName, QStringLiteral("h264"));
        QCOMPARE(video->width, 1920);
        QCOMPARE(video->height, 1080);
        QCOMPARE(video->packetCount, v.frames);
        QCOMPARE(qRound(video->averageFrameRate), 20);
        if (v.audioCodec) {
            const MediaProbe::Stream* audio = probe.firstStream("audio");
            QVERIFY2(audio, v.name);
            QCOMPARE(audio->codecName, QLatin1String(v.audioCodec));
        }
    }
}

// The disk fills up while the encoder writes: the job fails like a job whose reader fails.
void TestConversion::writerError()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString dumpPath = dir.filePath("rec_1.kzmeet");
    const QByteArray dump = busyDump(400);
    QVERIFY(TestFiles::write(dumpPath, dump));
    const QByteArray olderVideo = QByteArray("an older video that must stay whole").repeated(100);
    QVERIFY(TestFiles::write(dir.filePath("out.mov"), olderVideo));

    const RunResult run = runFramecast({"--dump-location", dumpPath, "--video-location", dir.filePath("out"),
                                        "--delete-dumpfile", "true"},
                                       "no", 64 * 1024);
    QVERIFY2(!run.crashed, qPrintable(run.err));
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("AUTOMATION:error-page There was a problem converting the following "
                                             "files: rec_1.kzmeet\\n\n")),
             qPrintable(run.err));
    // No truncated video replaces the good one or stays beside it, and the dump stays.
    QCOMPARE(TestFiles::read(dir.filePath("out.mov")), olderVideo);
    QCOMPARE(TestFiles::read(dumpPath), dump);
    QCOMPARE(TestFiles::names(dir.path()), QStringList({"out.mov", "playback.m3u", "rec_1.kzmeet"}));
}

// The disk of the video fills up (a small file system of its own): the job fails, and the
// console line of the failure carries the system's reason.
void TestConversion::diskFills_data()
{
    QTest::addColumn<QByteArray>("dump");
    QTest::addColumn<qint64>("freeBytes");
    QTest::addColumn<QString>("line");   // the writer's line, after its source path

    // The encoder's set-up cannot write the header: the job does not start.
    QTest::newRow("while the header is written")
        << shortDump() << qint64(0) << ":426 Error writting stream header: No space left on device";
    // The muxer holds back the packets of a short video until the trailer is written.
    QTest::newRow("while the trailer is written")
        << shortDump() << qint64(8 * 1024) << ":472 Could not finish the video file: No space left on device";
    QTest::newRow("while pictures are written")
        << busyDump(1200) << qint64(8 * 1024)
        << "803Error while writing video frame " + QString::number(-ENOSPC) + ": No space left on device";
}

void TestConversion::diskFills()
{
    QFETCH(QByteArray, dump);
    QFETCH(qint64, freeBytes);
    QFETCH(QString, line);

    SmallFileSystem disk(QStringLiteral("2m"));
    if (!disk.mounted())
        QSKIP("mounting a small file system needs root");
    QVERIFY(disk.leaveFree(freeBytes));
    QTemporaryDir dumps;
    QVERIFY(dumps.isValid());
    const QString dumpPath = dumps.filePath("rec_1.kzmeet");
    QVERIFY(TestFiles::write(dumpPath, dump));
    const QString video = disk.path() + QStringLiteral("/out");

    const RunResult run = runFramecast({"--dump-location", dumpPath, "--video-location", video,
                                        "--delete-dumpfile", "true"},
                                       "no");
    QVERIFY2(!run.crashed, qPrintable(run.err));
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("../../../libs/framecast/writer.cpp" + line + "\n"), qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("AUTOMATION:error-page There was a problem converting the following "
                                             "files: rec_1.kzmeet\\n\n")),
             qPrintable(run.err));
    QCOMPARE(TestFiles::read(dumpPath), dump);
    // The partial video is removed: the disk is as full as before the run.
    QVERIFY(!QFileInfo::exists(video + ".mov.tmp"));
    QVERIFY(!QFileInfo::exists(video + ".mov"));
}

// A folder without recordings: the playlist holds its header only, the summary follows the
// version line, and the run ends at once with status 0 without showing the dialog.
void TestConversion::emptyFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const RunResult run = runFramecast({"--directory-location", dir.path()}, "no");
    QVERIFY2(!run.crashed, qPrintable(run.err));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out.size(), 2);
    QCOMPARE(run.out.first(), kVersionLine);
    QVERIFY2(QRegularExpression(QStringLiteral("^INFO:Converter done in \\d\\d:\\d\\d:\\d\\d$")).match(run.out.last()).hasMatch(),
             qPrintable(run.out.last()));
    QVERIFY(!run.err.contains(QLatin1String("AUTOMATION:")));
    QCOMPARE(TestFiles::names(dir.path()), QStringList({"playback.m3u"}));
    QCOMPARE(TestFiles::read(dir.filePath("playback.m3u")), QByteArray("#EXTM3U\n\n"));
}

void TestConversion::folderNotThere_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("errorLine");   // "$F": the folder as given

    QTest::newRow("missing") << "missing" << "ERROR:Directory not found: $F";
    QTest::newRow("missing, relative") << "missing relative" << "ERROR:Directory not found: $F";
    QTest::newRow("a file") << "file" << "ERROR:Not a directory: $F";
}

// A folder run without its folder fails at once: one error line naming it, no playlist
// anywhere, no dialog, status 1.
void TestConversion::folderNotThere()
{
    QFETCH(QString, kind);
    QFETCH(QString, errorLine);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString folder = dir.filePath(QStringLiteral("no/such/folder"));
    if (kind == QLatin1String("missing relative"))
        folder = QStringLiteral("no/such/folder");
    if (kind == QLatin1String("file")) {
        folder = dir.filePath(QStringLiteral("rec_1.kzmeet"));
        QVERIFY(TestFiles::write(folder, shortDump()));
    }

    const RunResult run = runFramecast({"--directory-location", folder}, "no", 0, dir.path());
    QVERIFY2(!run.crashed, qPrintable(run.err));
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QStringList({kVersionLine}));
    QStringList errorLines;
    for (const QString& line : run.err.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("ERROR:")))
            errorLines.append(line);
    QCOMPARE(errorLines, QStringList({errorLine.replace(QLatin1String("$F"), folder)}));
    QVERIFY2(!run.err.contains(QLatin1String("AUTOMATION:")), qPrintable(run.err));
    const QStringList left = kind == QLatin1String("file") ? QStringList{"rec_1.kzmeet"} : QStringList{};
    QCOMPARE(TestFiles::names(dir.path()), left);
}

void TestConversion::folderNamesAreLocalPaths_data()
{
    QTest::addColumn<QString>("folder");

    QTest::newRow("colon") << "2024-05-06T10:00";
    QTest::newRow("question mark") << "why?";
    QTest::newRow("hash") << "take#2";
    QTest::newRow("percent") << "100%25 %d";
    QTest::newRow("spaces") << "weekly  meeting ";
    QTest::newRow("non-ASCII") << QStringLiteral("R\u00e9union \u4f1a\u8bae");
    QTest::newRow("all of them") << QStringLiteral("file:a?b#c%20 \u00e9:d");
}

// A folder given relative, whatever characters its name holds, is a folder of local files:
// the video carries the audio file's stream, the run succeeds and the dump goes.
void TestConversion::folderNamesAreLocalPaths()
{
    QFETCH(QString, folder);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(folder));
    const QString at = dir.filePath(folder) + QLatin1Char('/');
    QVERIFY(TestFiles::write(at + "rec_1.kzmeet", shortDump()));
    QString error;
    QVERIFY2(SampleMeeting::writeToneAudio(at + "audio_only1.m4a", 3.0, 440, 44100, &error), qPrintable(error));
    MediaProbe audioFile;
    QVERIFY2(audioFile.open(at + "audio_only1.m4a"), qPrintable(audioFile.errorString()));
    const MediaProbe::Stream* recorded = audioFile.firstStream("audio");
    QVERIFY(recorded);

    const RunResult run = runFramecast({"--directory-location", folder, "--delete-dumpfile", "true"}, "no", 0,
                                       dir.path());
    QVERIFY2(!run.crashed, qPrintable(run.err));
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(!run.err.contains(QLatin1String("writer.cpp")), qPrintable(run.err));
    QCOMPARE(TestFiles::names(at), QStringList({"audio_only1.m4a", "playback.m3u", "rec_1.mov"}));

    MediaProbe probe;
    QVERIFY2(probe.open(at + "rec_1.mov"), qPrintable(probe.errorString()));
    QVERIFY(probe.firstStream("video"));
    const MediaProbe::Stream* audio = probe.firstStream("audio");
    QVERIFY(audio);
    QCOMPARE(audio->codecName, recorded->codecName);
    QCOMPARE(audio->sampleRate, recorded->sampleRate);
    QCOMPARE(audio->packetCount, recorded->packetCount);
}

void TestConversion::relativeSingleFilePaths_data()
{
    QTest::addColumn<QString>("audioName");
    QTest::addColumn<QString>("errLine");   // expected on standard error; empty: no line of the writer

    QTest::newRow("with its audio file") << "audio_only1.m4a" << QString();
    // The console line names the file as it was given.
    QTest::newRow("audio file missing")
        << "gone.wav"
        << "../../../libs/framecast/writer.cpp287Could not open input file '10:00/gone.wav': No such file or directory";
}

// A single-file run whose relative paths hold a ':': the dump, the audio file and the
// output are local files.
void TestConversion::relativeSingleFilePaths()
{
    QFETCH(QString, audioName);
    QFETCH(QString, errLine);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("10:00")));
    QVERIFY(TestFiles::write(dir.filePath("10:00/rec_1.kzmeet"), shortDump()));
    QString error;
    QVERIFY2(SampleMeeting::writeToneAudio(dir.filePath("10:00/audio_only1.m4a"), 3.0, 440, 44100, &error),
             qPrintable(error));

    const RunResult run = runFramecast({"--dump-location", "10:00/rec_1.kzmeet", "--video-location", "10:00/out",
                                        "--audio-location", "10:00/" + audioName},
                                       "no", 0, dir.path());
    QVERIFY2(!run.crashed, qPrintable(run.err));
    QCOMPARE(run.exitCode, 0);
    if (errLine.isEmpty())
        QVERIFY2(!run.err.contains(QLatin1String("writer.cpp")), qPrintable(run.err));
    else
        QVERIFY2(run.err.contains(errLine + QLatin1Char('\n')), qPrintable(run.err));

    MediaProbe probe;
    QVERIFY2(probe.open(dir.filePath("10:00/out.mov")), qPrintable(probe.errorString()));
    QVERIFY(probe.firstStream("video"));
    const MediaProbe::Stream* audio = probe.firstStream("audio");
    QCOMPARE(audio != nullptr, errLine.isEmpty());
    if (audio)
        QCOMPARE(audio->codecName, QStringLiteral("aac"));
}

void TestConversion::drawTimestampSwitch_data()
{
    QTest::addColumn<QStringList>("switchArgs");
    QTest::addColumn<bool>("overlay");

    QTest::newRow("true") << QStringList{"--draw-timestamp", "true"} << true;
    QTest::newRow("=true") << QStringList{"--draw-timestamp=true"} << true;
    QTest::newRow("True") << QStringList{"--draw-timestamp", "True"} << false;
    QTest::newRow("1") << QStringList{"--draw-timestamp", "1"} << false;
    QTest::newRow("left out") << QStringList{} << false;
}

// The duration overlay's dark-blue box in the top left corner of the black canvas shows
// only for the exact value "true".
void TestConversion::drawTimestampSwitch()
{
    QFETCH(QStringList, switchArgs);
    QFETCH(bool, overlay);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(TestFiles::write(dir.filePath("rec_1.kzmeet"), shortDump()));
    const RunResult run = runFramecast(
        QStringList{"--dump-location", dir.filePath("rec_1.kzmeet"), "--video-location", dir.filePath("out")}
            + switchArgs,
        "no");
    QVERIFY2(!run.crashed, qPrintable(run.err));
    QCOMPARE(run.exitCode, 0);

    MediaProbe probe;
    QVERIFY2(probe.open(dir.filePath("out.mov")), qPrintable(probe.errorString()));
    QColor corner;
    QVERIFY(probe.forEachVideoFrame([&corner](const MediaProbe::Frame& frame) {
        if (qAbs(frame.seconds - 0.5) >= 0.01)
            return true;
        corner = MediaProbe::averageColour(frame.image, QRect(50, 15, 40, 10));
        return false;
    }));
    QVERIFY(corner.isValid());
    QCOMPARE(MediaProbe::colourNear(corner, Qt::black), !overlay);
    if (overlay)
        QVERIFY2(corner.blue() > 100, qPrintable(corner.name()));
}

// Single-file runs with a missing output folder, dump folder or audio file: no lock is left
// afterwards and the dump stays unless its video was made.
void TestConversion::singleFileRuns_data()
{
    QTest::addColumn<QStringList>("args");        // "$W": the run's folder, which holds rec_1.kzmeet
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("errLines");    // lines expected on standard error
    QTest::addColumn<QStringList>("filesAfter");
    // An audio file made by FFmpeg in the folder as well: "joined" is audio_only1.mka, two AAC
    // recordings joined end to end, whose time stamps start again after the first ("$LEFT":
    // the packets of the second); "opus" is audio_only1.opus. Empty: none.
    QTest::addColumn<QString>("audioFile");

    // The encoder cannot be set up: the job does not start.
    QTest::newRow("output folder missing")
        << QStringList{"--dump-location", "$W/rec_1.kzmeet", "--video-location", "$W/missing/out"} << 1
        << QStringList{"ERROR:Failed to create playback file, status 2: No such file or directory",
                       "AUTOMATION:error-page There was a problem converting the following files: rec_1.kzmeet\\n"}
        << QStringList{"rec_1.kzmeet"} << QString();
    // The lock file cannot be made at all: a fatal box, and the run ends with the failure.
    QTest::newRow("dump folder missing")
        << QStringList{"--dump-location", "$W/gone/rec_1.kzmeet", "--video-location", "$W/out"} << 1
        << QStringList{"AUTOMATION:box Recorder converter (rec_1.kzmeet)|Fatal error: Failed to create lock",
                       "AUTOMATION:error-page There was a problem converting the following files: rec_1.kzmeet\\n"}
        << QStringList{"playback.m3u", "rec_1.kzmeet"} << QString();
    // The encoder goes on without the audio file: a video of the pictures alone.
    QTest::newRow("audio file missing")
        << QStringList{"--dump-location", "$W/rec_1.kzmeet", "--video-location", "$W/out", "--audio-location",
                       "$W/audio_only1.wav", "--delete-dumpfile", "true"}
        << 0
        << QStringList{"../../../libs/framecast/writer.cpp287Could not open input file '$W/audio_only1.wav': "
                       "No such file or directory",
                       "../../../libs/framecast/writer.cpp:400 Init audio only failed-1: No such file or directory"}
        << QStringList{"out.mov", "playback.m3u"} << QString();
    // The muxer takes no packet whose time stamp goes back: those are left out with one line,
    // the rest of the audio and the whole video are kept.
    QTest::newRow("audio time stamps jump back")
        << QStringList{"--dump-location", "$W/rec_1.kzmeet", "--video-location", "$W/out", "--audio-location",
                       "$W/audio_only1.mka", "--delete-dumpfile", "true"}
        << 0
        << QStringList{"../../../libs/framecast/writer.cpp:99 Left out $LEFT packets of the audio file whose time "
                       "stamps go back"}
        << QStringList{"audio_only1.mka", "out.mov", "playback.m3u"} << "joined";
    // MOV cannot carry Opus by copying: the video without sound, and the job succeeds.
    QTest::newRow("audio file MOV cannot carry")
        << QStringList{"--dump-location", "$W/rec_1.kzmeet", "--video-location", "$W/out", "--audio-location",
                       "$W/audio_only1.opus", "--delete-dumpfile", "true"}
        << 0 << QStringList{"../../../libs/framecast/writer.cpp:306 Stream 0 left out: MOV cannot carry codec opus"}
        << QStringList{"audio_only1.opus", "out.mov", "playback.m3u"} << "opus";
}

void TestConversion::singleFileRuns()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QStringList, errLines);
    QFETCH(QStringList, filesAfter);
    QFETCH(QString, audioFile);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray dump = shortDump();
    QVERIFY(TestFiles::write(dir.filePath("rec_1.kzmeet"), dump));
    for (QString& arg : args)
        arg.replace(QLatin1String("$W"), dir.path());
    int keptPackets = 0;
    int leftPackets = 0;
    if (!audioFile.isEmpty() && QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        QSKIP("the ffmpeg tool is not installed");
    if (audioFile == QLatin1String("joined")) {
        QString error;
        QVERIFY2(writeJoinedRecordings(dir.filePath("audio_only1.mka"), &keptPackets, &leftPackets, &error),
                 qPrintable(error));
    } else if (audioFile == QLatin1String("opus")) {
        const QString error = runFfmpeg({"-f", "lavfi", "-i", "sine=duration=2", "-c:a", "libopus",
                                         dir.filePath("audio_only1.opus")});
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    const RunResult run = runFramecast(args, "no");
    QVERIFY2(!run.crashed, qPrintable(run.err));
    QCOMPARE(run.exitCode, status);
    QCOMPARE(run.out.first(), kVersionLine);
    // The notice about the folder option comes last: its stream is flushed when main returns.
    QCOMPARE(run.out.last(), QStringLiteral("--directory-location is not set"));
    QVERIFY2(run.out.at(run.out.size() - 2).startsWith(kSummaryStart), qPrintable(run.out.join('\n')));
    for (QString line : std::as_const(errLines)) {
        line.replace(QLatin1String("$W"), dir.path());
        line.replace(QLatin1String("$LEFT"), QString::number(leftPackets));
        QVERIFY2(run.err.contains(line + QLatin1Char('\n')), qPrintable(run.err));
    }
    QCOMPARE(TestFiles::names(dir.path()), filesAfter);
    if (filesAfter.contains(QStringLiteral("rec_1.kzmeet")))
        QCOMPARE(TestFiles::read(dir.filePath("rec_1.kzmeet")), dump);
    if (filesAfter.contains(QStringLiteral("out.mov"))) {
        MediaProbe probe;
        QVERIFY2(probe.open(dir.filePath("out.mov")), qPrintable(probe.errorString()));
        const MediaProbe::Stream* video = probe.firstStream("video");
        QVERIFY(video);
        QCOMPARE(video->packetCount, 41);
        const MediaProbe::Stream* audio = probe.firstStream("audio");
        if (audioFile == QLatin1String("joined")) {
            // The first recording whole; the second, which goes back to the start, left out.
            QVERIFY(audio);
            QCOMPARE(audio->codecName, QStringLiteral("aac"));
            QCOMPARE(audio->packetCount, keptPackets);
        } else {
            QVERIFY(!audio);
        }
    }
}

void TestConversion::lockHeldByLiveProcess_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("outLines");
    QTest::addColumn<QStringList>("boxes");

    const QString title = QStringLiteral("Recorder converter (rec_1.kzmeet)|");
    const QString question = title + QStringLiteral(
        "Looks like another converter is already working. Are you sure you want to start the conversion?\n"
        "Note: This might lead to corrupted files or loss of original files.");
    const QString busy = QStringLiteral("INFO:Looks like another process is using the dump file rec_1.kzmeet");

    // No: the dump is left to the other converter and the run ends.
    QTest::newRow("answer No") << "no" << 0 << QStringList{kVersionLine, busy} << QStringList{question};
    // Yes: the other converter is alive, so its lock cannot be taken over.
    QTest::newRow("answer Yes") << "yes" << 1
                                << QStringList{kVersionLine, busy, "INFO:Failed to lock file rec_1.kzmeet"}
                                << QStringList{question, title + "Failed to lock the file. Please try again later "
                                                                 "or restart your computer."};
}

void TestConversion::lockHeldByLiveProcess()
{
    QFETCH(QString, answer);
    QFETCH(int, status);
    QFETCH(QStringList, outLines);
    QFETCH(QStringList, boxes);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.path();
    QVERIFY(TestFiles::write(folder + "/rec_1.kzmeet", shortDump()));
    QVERIFY(TestFiles::write(folder + "/rec_2.kzmeet", shortDump()));
    // This test process is the other, live converter.
    QLockFile other(folder + "/rec_1.kzmeet.lock");
    QVERIFY(other.tryLock(0));

    const RunResult run = runFramecast({"--directory-location", folder}, answer);
    QVERIFY2(!run.crashed, qPrintable(run.err));
    QCOMPARE(run.exitCode, status);
    QCOMPARE(run.out.mid(0, outLines.size()), outLines);
    for (const QString& box : boxes)
        QVERIFY2(run.err.contains(QStringLiteral("AUTOMATION:box ") + escaped(box) + QLatin1Char('\n')),
                 qPrintable(run.err));
    QCOMPARE(run.err.count(QLatin1String("AUTOMATION:box ")), boxes.size());

    // The other converter's lock is untouched, and nothing else of the run was done.
    QVERIFY(other.isLocked());
    QVERIFY(QFileInfo::exists(folder + "/rec_1.kzmeet.lock"));
    QCOMPARE(TestFiles::names(folder),
             QStringList({"playback.m3u", "rec_1.kzmeet", "rec_1.kzmeet.lock", "rec_2.kzmeet"}));
    other.unlock();
}

// A dump fails, then the user leaves a later dump to the converter that holds its lock: the
// run ends with the error page listing the dumps not converted, and status 1.
void TestConversion::lockDeclinedAfterAFailure()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.path();
    DumpBuilder wrongMagic;
    wrongMagic.header().magic = "KZMEET";
    QVERIFY(wrongMagic.writeTo(folder + "/rec_1.kzmeet"));
    QVERIFY(TestFiles::write(folder + "/rec_2.kzmeet", shortDump()));
    QVERIFY(TestFiles::write(folder + "/rec_3.kzmeet", shortDump()));
    QLockFile other(folder + "/rec_2.kzmeet.lock");
    QVERIFY(other.tryLock(0));

    const RunResult run = runFramecast({"--directory-location", folder}, "no");
    QVERIFY2(!run.crashed, qPrintable(run.err));
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("AUTOMATION:box Recorder converter (rec_2.kzmeet)|")), qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("AUTOMATION:dialog-shown")), qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("AUTOMATION:error-page There was a problem converting the following "
                                             "files: rec_1.kzmeet\\nrec_2.kzmeet\\n\n")),
             qPrintable(run.err));
    QVERIFY2(run.out.last().startsWith(kSummaryStart), qPrintable(run.out.join('\n')));

    // The run ended at the declined dump: the dump after it was not converted.
    QCOMPARE(TestFiles::names(folder), QStringList({"playback.m3u", "rec_1.kzmeet", "rec_2.kzmeet", "rec_2.kzmeet.lock",
                                                    "rec_3.kzmeet"}));
    QVERIFY(other.isLocked());
    other.unlock();
}

void TestConversion::stop_data()
{
    QTest::addColumn<QByteArray>("dump");
    QTest::addColumn<QString>("automation");
    QTest::addColumn<int>("frames");   // of the whole recording

    // An hour without events (one picture repeated 72 000 times), then a picture every frame:
    // the reader waits for room in the encoder's queue while the encoder repeats.
    const QByteArray quietHour = quietHourDump(200);
    QTest::newRow("stop in a quiet hour") << quietHour << "stop" << 72000 + 200;
    QTest::newRow("stop while paused") << quietHour << "pause-stop" << 72000 + 200;
    // A new picture every frame: the reader is held back by the encoder's full queue.
    QTest::newRow("stop with the reader held back") << busyDump(1200) << "stop" << 1200;
}

void TestConversion::stop()
{
    QFETCH(QByteArray, dump);
    QFETCH(QString, automation);
    QFETCH(int, frames);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString dumpPath = dir.filePath("rec_1.kzmeet");
    QVERIFY(TestFiles::write(dumpPath, dump));
    // A second name of the temporary video (a hard link; the encoder writes into the file it
    // finds) keeps what the encoder wrote once the temporary name is removed.
    const QString tmpPath = dir.filePath("out.mov.tmp");
    const QString witness = dir.filePath("witness.mov");
    QVERIFY(TestFiles::write(tmpPath, QByteArray()));
    QCOMPARE(::link(QFile::encodeName(tmpPath).constData(), QFile::encodeName(witness).constData()), 0);

    const RunResult run = runFramecast({"--dump-location", dumpPath, "--video-location", dir.filePath("out"),
                                        "--delete-dumpfile", "true"},
                                       automation);
    QVERIFY2(!run.crashed, qPrintable(run.err));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out.first(), kVersionLine);
    for (const QString& line : run.out)
        QVERIFY2(!line.startsWith(kSummaryStart), qPrintable(line));

    // The dump stays; no lock, no final video, and the partial video is removed.
    QCOMPARE(TestFiles::names(dir.path()), QStringList({"playback.m3u", "rec_1.kzmeet", "witness.mov"}));
    QCOMPARE(TestFiles::read(dumpPath), dump);

    // The encoder was cancelled, not left to encode every queued repeat; what it wrote is a
    // complete file, closed before its name was removed.
    MediaProbe probe;
    QVERIFY2(probe.open(witness), qPrintable(probe.errorString()));
    // A track without any packet is left out by the muxer.
    const MediaProbe::Stream* video = probe.firstStream("video");
    const int packets = video ? video->packetCount : 0;
    QVERIFY2(packets < frames, qPrintable(QString::number(packets)));
}

QTEST_MAIN(TestConversion)
#include "tst_conversion.moc"
