// The framecast program's command line: the six options, the complaints about an incomplete
// command line, the switches and the exit statuses, run as the real program.
#include "dumpbuilder.h"
#include "mediaprobe.h"
#include "pictures.h"
#include "programrun.h"
#include "testfiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Passed to every run as its hang guard: 180000 ms, which is three minutes.
constexpr int kHangGuardMs = 180000;

// Runs the program headless in `workDir` with settings from `configHome`. The test hook
// answers boxes and closes the error page, and reports whether the dialog was shown.
ProgramRun runFramecast(const QStringList& args, const QString& workDir, const QString& configHome)
{
    ProgramRun::Options options;
    options.workingDirectory = workDir;
    options.configHome = configHome;
    options.automation = QStringLiteral("no");
    options.hangGuardMs = kHangGuardMs;
    // FRAMECAST_BINARY is a build macro turned into a string literal, so each run starts the
    // program that the build produced.
    return ProgramRun::run(QStringLiteral(FRAMECAST_BINARY), args, options);
}

// A two-second meeting with one participant showing a camera picture.
QByteArray shortDump()
{
    DumpBuilder builder;
    // The start matches the first event's time, and the audio status event at 3000 comes 2000 ms
    // after it, which gives the two seconds.
    builder.info().startTimestamp = 1000;
    builder.addChunk({DumpBuilder::newParticipantEvent(1000, QStringLiteral("p1"), QStringLiteral("Ann")),
                      DumpBuilder::videoFrameEvent(1010, QStringLiteral("p1"), 1, QImage::Format_RGB32, 160, 120,
                                                   Pictures::solidJpeg(QSize(160, 120), Qt::red)),
                      DumpBuilder::setAudioStatusEvent(3000, QStringLiteral("p1"), 1, 0)});
    // describeEntries recognises "$DUMP" by comparing a file with a fresh shortDump(), so the
    // builder has to give identical bytes on every call.
    return builder.toByteArray();
}

bool writeShortDump(const QString& path)
{
    return TestFiles::write(path, shortDump());
}

// Makes the entries of a path case in `folder`: "dump:NAME" a dump, "file:NAME=TEXT" a file
// holding TEXT, "fifo:NAME" a named pipe, "link:NAME=TARGET" a symbolic link, "dir:NAME" a
// folder.
bool makeEntry(const QString& folder, const QString& entry)
{
    // For "link:out.mov.tmp=rec_1.kzmeet" the kind is "link", the rest "out.mov.tmp=rec_1.kzmeet",
    // the name "out.mov.tmp" and the value "rec_1.kzmeet"; an entry without "=" gets an empty
    // value.
    const QString kind = entry.section(QLatin1Char(':'), 0, 0);
    const QString rest = entry.section(QLatin1Char(':'), 1);
    const QString name = rest.section(QLatin1Char('='), 0, 0);
    const QString value = rest.section(QLatin1Char('='), 1);
    const QString path = folder + QLatin1Char('/') + name;
    if (kind == QLatin1String("dump"))
        return writeShortDump(path);
    if (kind == QLatin1String("file"))
        return TestFiles::write(path, value.toUtf8());
    if (kind == QLatin1String("fifo"))
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    if (kind == QLatin1String("link"))
        return QFile::link(value, path);
    if (kind == QLatin1String("dir"))
        return QDir().mkdir(path);
    // An unknown kind fails, and pathCases then reports the entry's text.
    return false;
}

// Every entry below `folder`, sorted, as "PATH=WHAT": "$DIR" for a folder, "@TARGET" for a
// symbolic link, "$FIFO" for a named pipe, "$DUMP" for a file holding the short dump,
// "$MOV" for a MOV video, else the file's text.
QStringList describeEntries(const QString& folder)
{
    QStringList entries;
    // System is needed for named pipes to be listed at all, Hidden for dot files, and
    // Subdirectories so that files inside folders such as "sub" show up as "sub/playback.m3u".
    QDirIterator it(folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir base(folder);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        // The path relative to the folder gives names like "x.mov" or "sub/playback.m3u", in the
        // same form as the expected entries.
        const QString name = base.relativeFilePath(path);
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        QString what;
        if (S_ISLNK(st.st_mode)) {
            // symLinkTarget gives an absolute path, and only its last component is kept, e.g.
            // "@rec_1.kzmeet".
            what = QLatin1Char('@') + info.symLinkTarget().section(QLatin1Char('/'), -1);
        } else if (S_ISDIR(st.st_mode)) {
            what = QStringLiteral("$DIR");
        } else if (S_ISFIFO(st.st_mode)) {
            what = QStringLiteral("$FIFO");
        } else {
            // Pipes and folders are sorted out above because opening a named pipe for reading
            // would block until a writer appears.
            const QByteArray bytes = TestFiles::read(path);
            if (bytes == shortDump())
                what = QStringLiteral("$DUMP");
            else if (bytes.mid(4, 4) == "ftyp" && MediaProbe().open(path))
                what = QStringLiteral("$MOV");
            else
                what = QString::fromUtf8(bytes);
        }
        entries.append(name + QLatin1Char('=') + what);
    }
    // The iterator's order is not defined, so the list is sorted; pathCases sorts its expected
    // list the same way.
    entries.sort();
    return entries;
}

} // namespace

// Each data-driven slot is paired with its _data slot, which fills the rows that QFETCH reads.
class TestCommandLine : public QObject
{
    Q_OBJECT
private slots:
    void commandLine_data();
    void commandLine();
    void pathCases_data();
    void pathCases();
    void help();
    void parserErrors_data();
    void parserErrors();
};

// "$W" in an argument stands for the working folder of the run, which holds "rec_1.kzmeet".
void TestCommandLine::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("stdoutExact");       // null: not compared as a whole
    QTest::addColumn<QStringList>("stdoutLines");   // lines that must be there, in this order
    QTest::addColumn<bool>("windowShown");
    QTest::addColumn<QStringList>("filesAfter");    // exactly the files of the folder afterwards
    QTest::addColumn<QByteArray>("playlist");       // null: not compared; "$T" stands for the folder's name

    // With no usable dump or video both complaints appear, in this order, on standard output.
    const QString notSet = QStringLiteral("--dump-location is not set\n--video-location is not set\n");
    const QStringList untouched{QStringLiteral("rec_1.kzmeet")};
    // The line every converting run prints first; it opens the ordered stdoutLines of each
    // successful row.
    const QString version = QStringLiteral("INFO:Converter version v1.3-faabb57");

    // Each refused command line exits with 255, shows no window, and leaves only the dump that was
    // made beforehand.
    QTest::newRow("no arguments") << QStringList{} << 255 << notSet << QStringList{} << false << untouched << QByteArray();
    QTest::newRow("video only") << QStringList{"--video-location", "$W/out"} << 255
                                << QStringLiteral("--dump-location is not set\n") << QStringList{} << false
                                << untouched << QByteArray();
    QTest::newRow("dump only") << QStringList{"--dump-location=$W/rec_1.kzmeet"} << 255
                               << QStringLiteral("--video-location is not set\n") << QStringList{} << false
                               << untouched << QByteArray();
    // An empty value counts as not set, whether it is given after "=" or as a separate empty
    // argument.
    QTest::newRow("empty video value") << QStringList{"--dump-location=$W/rec_1.kzmeet", "--video-location="}
                                       << 255 << QStringLiteral("--video-location is not set\n")
                                       << QStringList{} << false << untouched << QByteArray();
    QTest::newRow("empty dump and video values") << QStringList{"--dump-location=", "--video-location", ""} << 255
                                                 << notSet << QStringList{} << false << untouched << QByteArray();
    // An empty folder value does not count as a folder, so both dump and video are still missing.
    QTest::newRow("empty folder value alone") << QStringList{"--directory-location="} << 255 << notSet
                                              << QStringList{} << false << untouched << QByteArray();
    // An audio file alone does not make a job.
    QTest::newRow("audio only") << QStringList{"--audio-location", "$W/audio_only1.wav"} << 255 << notSet
                                << QStringList{} << false << untouched << QByteArray();

    // After a single-file run, "$W/out" has become "out.mov" with playback.m3u beside it, and the
    // dump is still there; the list is sorted by name, as TestFiles::names returns it.
    const QStringList singleRunFiles{QStringLiteral("out.mov"), QStringLiteral("playback.m3u"),
                                     QStringLiteral("rec_1.kzmeet")};
    // The notice about the folder option comes after the completion line, since the lines are
    // searched in this order.
    QTest::newRow("dump and video: the notice, a single-file run")
        << QStringList{"--dump-location", "$W/rec_1.kzmeet", "--video-location", "$W/out"} << 0 << QString()
        << QStringList{version, "INFO:Converter done in ", "--directory-location is not set"} << true
        << singleRunFiles << QByteArray("#EXTM3U\n\n#EXTINF:0,$T - out.mov\nout.mov\n\n");
    QTest::newRow("empty folder value with dump and video")
        << QStringList{"--directory-location=", "--dump-location=$W/rec_1.kzmeet", "--video-location=$W/out"} << 0
        << QString() << QStringList{version, "--directory-location is not set"} << true << singleRunFiles << QByteArray();
    // With a folder given, the dump, video and audio options are not used: the folder's
    // rec_1.kzmeet becomes rec_1.mov, and other.kzmeet, other and none.wav never appear.
    QTest::newRow("folder with the other options: a folder run, no notice")
        << QStringList{"--directory-location", "$W", "--dump-location", "$W/other.kzmeet", "--video-location",
                       "$W/other", "--audio-location", "$W/none.wav", "--draw-timestamp", "true"}
        << 0 << QString() << QStringList{version, "INFO:Converter done in "} << true
        << QStringList{"playback.m3u", "rec_1.kzmeet", "rec_1.mov"}
        << QByteArray("#EXTM3U\n\n#EXTINF:0,$T - rec_1.mov\nrec_1.mov\n\n");
    // Stray words neither fail the parse nor count as paths.
    QTest::newRow("positional arguments are ignored")
        << QStringList{"stray", "--dump-location", "$W/rec_1.kzmeet", "another", "--video-location", "$W/out"} << 0
        << QString() << QStringList{version, "--directory-location is not set"} << true << singleRunFiles
        << QByteArray("#EXTM3U\n\n#EXTINF:0,$T - out.mov\nout.mov\n\n");
    // Paths without a folder part are taken in the working folder, and so is the playlist.
    QTest::newRow("bare names: the working folder")
        << QStringList{"--dump-location", "rec_1.kzmeet", "--video-location", "out"} << 0 << QString()
        << QStringList{version, "INFO:Converter done in "} << true << singleRunFiles
        << QByteArray("#EXTM3U\n\n#EXTINF:0,. - out.mov\nout.mov\n\n");

    // The switch is on only for the exact value "true".
    const QStringList deleted{QStringLiteral("out.mov"), QStringLiteral("playback.m3u")};
    // Builds a single-file run whose --delete-dumpfile value is passed as a separate argument.
    const auto deleteRun = [](const QString& value) {
        return QStringList{"--dump-location", "$W/rec_1.kzmeet", "--video-location", "$W/out", "--delete-dumpfile",
                           value};
    };
    // Only here does the dump disappear, while the video and playlist stay.
    QTest::newRow("delete-dumpfile true") << deleteRun("true") << 0 << QString() << QStringList{version} << true
                                          << deleted << QByteArray();
    QTest::newRow("delete-dumpfile=true") << QStringList{"--dump-location=$W/rec_1.kzmeet", "--video-location=$W/out",
                                                         "--delete-dumpfile=true"}
                                          << 0 << QString() << QStringList{version} << true << deleted << QByteArray();
    // "True", "1" and an empty value all leave the dump in place, so the comparison is
    // case-sensitive and exact.
    QTest::newRow("delete-dumpfile True") << deleteRun("True") << 0 << QString() << QStringList{version} << true
                                          << singleRunFiles << QByteArray();
    QTest::newRow("delete-dumpfile 1") << deleteRun("1") << 0 << QString() << QStringList{version} << true
                                       << singleRunFiles << QByteArray();
    QTest::newRow("delete-dumpfile empty") << QStringList{"--dump-location=$W/rec_1.kzmeet", "--video-location=$W/out",
                                                          "--delete-dumpfile="}
                                           << 0 << QString() << QStringList{version} << true << singleRunFiles << QByteArray();
}

void TestCommandLine::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, stdoutExact);
    QFETCH(QStringList, stdoutLines);
    QFETCH(bool, windowShown);
    QFETCH(QStringList, filesAfter);
    QFETCH(QByteArray, playlist);

    // Fresh folders for each row; the config folder serves as the program's settings home and must
    // still be empty at the end.
    QTemporaryDir work;
    QTemporaryDir config;
    QVERIFY(work.isValid() && config.isValid());
    // Every row starts with rec_1.kzmeet present, which the "$W/rec_1.kzmeet" arguments refer to.
    QVERIFY(writeShortDump(work.filePath(QStringLiteral("rec_1.kzmeet"))));
    for (QString& arg : args)
        arg.replace(QLatin1String("$W"), work.path());

    const ProgramRun run = runFramecast(args, work.path(), config.path());
    QVERIFY2(!run.crashed, qPrintable(run.err));
    // On a wrong status the message carries the status and both outputs.
    QVERIFY2(run.exitCode == status, qPrintable(QStringLiteral("status %1\n%2%3").arg(run.exitCode).arg(run.out, run.err)));
    // A null string skips the whole comparison, while an empty one would demand empty output; the
    // converting rows use QString().
    if (!stdoutExact.isNull())
        QCOMPARE(run.out, stdoutExact);
    // Each expected line must be found after the end of the previous match, e.g. "INFO:Converter
    // done in " only after the first line, so both presence and order are checked.
    qsizetype from = 0;
    for (const QString& line : std::as_const(stdoutLines)) {
        const qsizetype at = run.out.indexOf(line, from);
        QVERIFY2(at >= 0, qPrintable(QStringLiteral("missing '%1' in:\n%2").arg(line, run.out)));
        from = at + line.size();
    }
    // The hook reports on standard error when the dialog appears; refused command lines must not
    // show it.
    QCOMPARE(run.err.contains(QLatin1String("AUTOMATION:dialog-shown")), windowShown);
    // QDir::Files lists only the folder's top-level files, which must match the expected names
    // exactly.
    QCOMPARE(TestFiles::names(work.path(), QDir::Files), filesAfter);
    if (!playlist.isNull()) {
        // "$T" becomes the last component of the temporary folder's path, the title the program
        // writes before " - out.mov".
        playlist.replace("$T", QFileInfo(work.path()).fileName().toUtf8());
        QCOMPARE(TestFiles::read(work.filePath(QStringLiteral("playback.m3u"))), playlist);
    }
    // Nothing is written into the program's settings or anywhere else.
    QVERIFY(TestFiles::names(config.path()).isEmpty());
}

// Paths that must not be converted: a dump or audio file that is the video itself or its
// temporary file, a dump or audio file that is no regular file (a named pipe would block the
// program before any window shows), a video location that names no file, and a line break in
// the video's name. The job fails with one line that says which path and why, nothing of the
// job is opened, and every file stays as it was. "$W" in an argument, a line and a file's
// text stands for the run's folder, "$T" for that folder's name.
void TestCommandLine::pathCases_data()
{
    QTest::addColumn<QStringList>("setup");       // entries made in the folder first (makeEntry)
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("errorLine");       // the run's only "ERROR:" line; empty: none
    QTest::addColumn<QString>("failedDumps");     // the error page's list; empty: no error page
    QTest::addColumn<QStringList>("entriesAfter"); // describeEntries afterwards

    // Builds the expected entry of a one-video playlist; for ("$T", "x.mov") it is
    // "playback.m3u=#EXTM3U\n\n#EXTINF:0,$T - x.mov\nx.mov\n\n", the name appearing both in the
    // title line and as the path line.
    const auto playlistOf = [](const QString& title, const QString& name) {
        return QStringLiteral("playback.m3u=#EXTM3U\n\n#EXTINF:0,%1 - %2\n%2\n\n").arg(title, name);
    };
    const QString xPlaylist = playlistOf("$T", "x.mov");
    const QString outPlaylist = playlistOf("$T", "out.mov");
    // Added to most rows, so a refused job is also shown to keep its dump even when deletion was
    // asked for.
    const QStringList deleteDump{"--delete-dumpfile", "true"};

    // "$W/x" becomes the video x.mov, which is the dump itself: the playlist is still written,
    // x.mov keeps the dump's bytes, and the error page lists it.
    QTest::newRow("dump is the video")
        << QStringList{"dump:x.mov"} << QStringList{"--dump-location", "$W/x.mov", "--video-location", "$W/x"} << 1
        << "ERROR:Dump file $W/x.mov is the same file as the video file $W/x.mov" << "x.mov"
        << QStringList{xPlaylist, "x.mov=$DUMP"};
    QTest::newRow("dump is the video, delete on")
        << QStringList{"dump:x.mov"}
        << QStringList{"--dump-location", "$W/x.mov", "--video-location", "$W/x"} + deleteDump << 1
        << "ERROR:Dump file $W/x.mov is the same file as the video file $W/x.mov" << "x.mov"
        << QStringList{xPlaylist, "x.mov=$DUMP"};
    // The temporary video is the video's name with ".tmp" added.
    QTest::newRow("dump is the temporary video")
        << QStringList{"dump:x.mov.tmp"}
        << QStringList{"--dump-location", "$W/x.mov.tmp", "--video-location", "$W/x"} << 1
        << "ERROR:Dump file $W/x.mov.tmp is the same file as the video file $W/x.mov.tmp" << "x.mov.tmp"
        << QStringList{xPlaylist, "x.mov.tmp=$DUMP"};
    QTest::newRow("dump is the temporary video, delete on")
        << QStringList{"dump:x.mov.tmp"}
        << QStringList{"--dump-location", "$W/x.mov.tmp", "--video-location", "$W/x"} + deleteDump << 1
        << "ERROR:Dump file $W/x.mov.tmp is the same file as the video file $W/x.mov.tmp" << "x.mov.tmp"
        << QStringList{xPlaylist, "x.mov.tmp=$DUMP"};
    // "./x.mov" and "sub/../x" name the same file; the message keeps both spellings as given, and
    // the playlist title is "..", the last part of the video's folder "sub/..".
    QTest::newRow("dump is the video, written another way")
        << QStringList{"dump:x.mov", "dir:sub"}
        << QStringList{"--dump-location", "./x.mov", "--video-location", "sub/../x"} + deleteDump << 1
        << "ERROR:Dump file ./x.mov is the same file as the video file sub/../x.mov" << "x.mov"
        << QStringList{playlistOf("..", "x.mov"), "sub=$DIR", "x.mov=$DUMP"};
    // The same-file check sees through the link, and the link itself survives unchanged.
    QTest::newRow("temporary video is a link to the dump")
        << QStringList{"dump:rec_1.kzmeet", "link:out.mov.tmp=rec_1.kzmeet"}
        << QStringList{"--dump-location", "$W/rec_1.kzmeet", "--video-location", "$W/out"} + deleteDump << 1
        << "ERROR:Dump file $W/rec_1.kzmeet is the same file as the video file $W/out.mov.tmp" << "rec_1.kzmeet"
        << QStringList{"out.mov.tmp=@rec_1.kzmeet", outPlaylist, "rec_1.kzmeet=$DUMP"};
    // The older video keeps its text, and the error page names the dump, not the audio file.
    QTest::newRow("audio file is the video")
        << QStringList{"dump:rec_1.kzmeet", "file:x.mov=an older video"}
        << QStringList{"--dump-location", "$W/rec_1.kzmeet", "--video-location", "$W/x", "--audio-location",
                       "$W/x.mov"} + deleteDump
        << 1 << "ERROR:Audio file $W/x.mov is the same file as the video file $W/x.mov" << "rec_1.kzmeet"
        << QStringList{xPlaylist, "rec_1.kzmeet=$DUMP", "x.mov=an older video"};
    QTest::newRow("dump is a named pipe")
        << QStringList{"fifo:rec_1.kzmeet"}
        << QStringList{"--dump-location", "$W/rec_1.kzmeet", "--video-location", "$W/out"} + deleteDump << 1
        << "ERROR:Dump file is a named pipe, not a regular file: $W/rec_1.kzmeet" << "rec_1.kzmeet"
        << QStringList{outPlaylist, "rec_1.kzmeet=$FIFO"};
    // The complaint names the link's path, not the pipe it points to.
    QTest::newRow("dump is a link to a named pipe")
        << QStringList{"fifo:pipe", "link:rec_1.kzmeet=pipe"}
        << QStringList{"--dump-location", "$W/rec_1.kzmeet", "--video-location", "$W/out"} + deleteDump << 1
        << "ERROR:Dump file is a named pipe, not a regular file: $W/rec_1.kzmeet" << "rec_1.kzmeet"
        << QStringList{outPlaylist, "pipe=$FIFO", "rec_1.kzmeet=@pipe"};
    QTest::newRow("audio file is a named pipe")
        << QStringList{"dump:rec_1.kzmeet", "fifo:audio_only1.wav"}
        << QStringList{"--dump-location", "$W/rec_1.kzmeet", "--video-location", "$W/out", "--audio-location",
                       "$W/audio_only1.wav"} + deleteDump
        << 1 << "ERROR:Audio file is a named pipe, not a regular file: $W/audio_only1.wav" << "rec_1.kzmeet"
        << QStringList{"audio_only1.wav=$FIFO", outPlaylist, "rec_1.kzmeet=$DUMP"};
    // The lock file is the dump's path with ".lock" added.
    QTest::newRow("lock file is a named pipe")
        << QStringList{"dump:rec_1.kzmeet", "fifo:rec_1.kzmeet.lock"}
        << QStringList{"--dump-location", "$W/rec_1.kzmeet", "--video-location", "$W/out"} + deleteDump << 1
        << "ERROR:Lock file is a named pipe, not a regular file: $W/rec_1.kzmeet.lock" << "rec_1.kzmeet"
        << QStringList{outPlaylist, "rec_1.kzmeet=$DUMP", "rec_1.kzmeet.lock=$FIFO"};
    QTest::newRow("temporary video is a named pipe")
        << QStringList{"dump:rec_1.kzmeet", "fifo:out.mov.tmp"}
        << QStringList{"--dump-location", "$W/rec_1.kzmeet", "--video-location", "$W/out"} + deleteDump << 1
        << "ERROR:Temporary video file is a named pipe, not a regular file: $W/out.mov.tmp" << "rec_1.kzmeet"
        << QStringList{"out.mov.tmp=$FIFO", outPlaylist, "rec_1.kzmeet=$DUMP"};
    QTest::newRow("dump is a folder")
        << QStringList{"dir:rec_1.kzmeet"}
        << QStringList{"--dump-location", "$W/rec_1.kzmeet", "--video-location", "$W/out"} << 1
        << "ERROR:Dump file is a folder, not a regular file: $W/rec_1.kzmeet" << "rec_1.kzmeet"
        << QStringList{outPlaylist, "rec_1.kzmeet=$DIR"};
    // The playlist lands inside sub, with the title "sub" and the entry ".mov" for the empty file
    // name; replace turns the entry's key into "sub/playback.m3u".
    QTest::newRow("video location ends in a separator")
        << QStringList{"dump:rec_1.kzmeet", "dir:sub"}
        << QStringList{"--dump-location", "$W/rec_1.kzmeet", "--video-location", "$W/sub/"} + deleteDump << 1
        << "ERROR:Video location names a folder, not a file: $W/sub/" << "rec_1.kzmeet"
        << QStringList{"rec_1.kzmeet=$DUMP", "sub=$DIR", playlistOf("sub", ".mov").replace("playback", "sub/playback")};
    // The break shows up in the error line as the two characters backslash and n, so the message
    // stays on one line, and the playlist keeps only its header.
    QTest::newRow("line break in the video's name")
        << QStringList{"dump:rec_1.kzmeet"}
        << QStringList{"--dump-location", "$W/rec_1.kzmeet", "--video-location", "$W/a\nb"} + deleteDump << 1
        << "ERROR:Video location holds a line break, which the playlist cannot carry: $W/a\\nb" << "rec_1.kzmeet"
        << QStringList{"playback.m3u=#EXTM3U\n\n", "rec_1.kzmeet=$DUMP"};
    // The playlist would replace the dump: it is not written, and the dump is converted.
    QTest::newRow("dump is the playlist")
        << QStringList{"dump:playback.m3u"}
        << QStringList{"--dump-location", "$W/playback.m3u", "--video-location", "$W/out"} << 0
        << "ERROR:$W/playback.m3u is the same file as the playlist $W/playback.m3u, which is not written" << QString()
        << QStringList{"out.mov=$MOV", "playback.m3u=$DUMP"};
    // Unchanged: a video location that names a folder gets its video beside that folder.
    QTest::newRow("video location names a folder")
        << QStringList{"dump:rec_1.kzmeet", "dir:x"}
        << QStringList{"--dump-location", "$W/rec_1.kzmeet", "--video-location", "$W/x"} << 0 << QString()
        << QString() << QStringList{xPlaylist, "rec_1.kzmeet=$DUMP", "x=$DIR", "x.mov=$MOV"};
    // A folder run goes on after the refused job; named pipes are not listed as recordings.
    QTest::newRow("folder run: an audio file that is the video")
        << QStringList{"dump:rec_1.kzmeet", "dump:rec_2.kzmeet", "file:rec_1.mov=an older video",
                       "link:audio_only1.wav=rec_1.mov", "fifo:rec_3.kzmeet"}
        << QStringList{"--directory-location", "$W"} + deleteDump << 1
        << "ERROR:Audio file $W/audio_only1.wav is the same file as the video file $W/rec_1.mov" << "rec_1.kzmeet"
        << QStringList{"audio_only1.wav=@rec_1.mov",
                       "playback.m3u=#EXTM3U\n\n#EXTINF:0,$T - rec_1.mov\nrec_1.mov\n\n"
                       "#EXTINF:0,$T - rec_2.mov\nrec_2.mov\n\n",
                       "rec_1.kzmeet=$DUMP", "rec_1.mov=an older video", "rec_2.mov=$MOV", "rec_3.kzmeet=$FIFO"};
}

void TestCommandLine::pathCases()
{
    QFETCH(QStringList, setup);
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, errorLine);
    QFETCH(QString, failedDumps);
    QFETCH(QStringList, entriesAfter);

    QTemporaryDir work;
    QTemporaryDir config;
    QVERIFY(work.isValid() && config.isValid());
    // A setup entry that cannot be made fails the row and shows its text.
    for (const QString& entry : std::as_const(setup))
        QVERIFY2(makeEntry(work.path(), entry), qPrintable(entry));
    // Replaces "$W" with the folder's path and "$T" with its name; the text is taken by value, so
    // every call works on its own copy.
    const auto expand = [&work](QString text) {
        return text.replace(QLatin1String("$W"), work.path())
            .replace(QLatin1String("$T"), QFileInfo(work.path()).fileName());
    };
    for (QString& arg : args)
        arg = expand(arg);

    const ProgramRun run = runFramecast(args, work.path(), config.path());
    QVERIFY2(!run.crashed, qPrintable(run.err));
    QVERIFY2(run.exitCode == status, qPrintable(QStringLiteral("status %1\n%2%3").arg(run.exitCode).arg(run.out, run.err)));

    // All ERROR lines are collected, so the row fails on a second error line as well as on a
    // missing one.
    QStringList errorLines;
    for (const QString& line : run.err.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("ERROR:")))
            errorLines.append(line);
    QCOMPARE(errorLines, errorLine.isEmpty() ? QStringList() : QStringList{expand(errorLine)});
    // The hook's report of the error page, checked as one substring on standard error.
    const QString errorPage = QStringLiteral("AUTOMATION:error-page There was a problem converting the following files: ");
    if (failedDumps.isEmpty())
        QVERIFY2(!run.err.contains(errorPage), qPrintable(run.err));
    else
        QVERIFY2(run.err.contains(errorPage + failedDumps + QLatin1String("\\n\n")), qPrintable(run.err));

    QStringList expected;
    for (const QString& entry : std::as_const(entriesAfter))
        expected.append(expand(entry));
    // Sorted, because describeEntries returns its list sorted.
    expected.sort();
    QCOMPARE(describeEntries(work.path()), expected);
}

void TestCommandLine::help()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    // The work folder also serves as the settings home, and no file may appear in it afterwards.
    const ProgramRun run = runFramecast({QStringLiteral("--help")}, work.path(), work.path());
    QVERIFY(!run.crashed);
    QCOMPARE(run.exitCode, 0);
    // The parser sets the options in two columns and wraps long texts inside them: take the
    // columns apart and compare them with every blank removed.
    const QStringList lines = run.out.split(QLatin1Char('\n'));
    // The Qt parser's own "-h, --help" row anchors the layout, and the column where "Displays"
    // starts in it marks where descriptions begin.
    const auto helpLine = std::find_if(lines.cbegin(), lines.cend(),
                                       [](const QString& l) { return l.contains(QLatin1String("-h, --help")); });
    QVERIFY(helpLine != lines.cend());
    const qsizetype column = helpLine->indexOf(QLatin1String("Displays"));
    QVERIFY(column > 0);
    QString options;
    QString descriptions;
    // Every line from there on is cut at that column, so wrapped continuation lines join the text
    // of their own column.
    for (auto it = helpLine; it != lines.cend(); ++it) {
        options += it->left(column);
        descriptions += it->mid(column);
    }
    // Removes all whitespace, so padding and wrapping stop mattering, e.g. "Location of dump file"
    // becomes "Locationofdumpfile".
    auto squeezed = [](QString text) { return text.remove(QRegularExpression(QStringLiteral("\\s"))); };
    options = squeezed(options);
    descriptions = squeezed(descriptions);

    const QStringList expectedOptions{
        "-h, --help",
        "--directory-location <required(if dump or video location not set)>",
        "--dump-location <required(if directory location not set)>",
        "--video-location <required(if directory location not set)>",
        "--audio-location <optional>",
        "--draw-timestamp <optional>",
        "--delete-dumpfile <optional>",
    };
    const QStringList expectedDescriptions{
        "Directory where dump and audio files are",
        "Location of dump file",
        "Where to save video file",
        "Location of audio file",
        "Draw timestamp or not",
        "Delete dump file after conversion is successful (default: false)",
    };
    // The same ordered search as in commandLine, done on squeezed text; it fails on the first
    // piece not found after the previous one.
    auto inOrder = [&squeezed](const QString& text, const QStringList& pieces) {
        qsizetype from = 0;
        for (const QString& piece : pieces) {
            const qsizetype at = text.indexOf(squeezed(piece), from);
            if (at < 0)
                return false;
            from = at + squeezed(piece).size();
        }
        return true;
    };
    QVERIFY2(inOrder(options, expectedOptions), qPrintable(run.out));
    QVERIFY2(inOrder(descriptions, expectedDescriptions), qPrintable(run.out));
    // The program offers no version option.
    QVERIFY(!options.contains(QLatin1String("--version")));
    // Asking for help shows no dialog and no error page.
    QVERIFY(!run.err.contains(QLatin1String("AUTOMATION:")));
    QVERIFY(TestFiles::names(work.path(), QDir::Files).isEmpty());
}

void TestCommandLine::parserErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");   // the parser's own line on standard error
    // The switch needs a value, so a bare --draw-timestamp at the end is a parse error.
    QTest::newRow("switch without its value")
        << QStringList{"--dump-location", "d", "--video-location", "v", "--draw-timestamp"}
        << "Missing value after '--draw-timestamp'.";
    QTest::newRow("folder option without its value") << QStringList{"--directory-location"}
                                                     << "Missing value after '--directory-location'.";
    QTest::newRow("unknown option") << QStringList{"--directory-location", ".", "--fast"}
                                    << "Unknown option 'fast'.";
}

void TestCommandLine::parserErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const ProgramRun run = runFramecast(args, work.path(), work.path());
    QVERIFY(!run.crashed);
    // A parse error exits with 1, unlike the 255 for missing locations.
    QCOMPARE(run.exitCode, 1);
    QVERIFY(!run.err.trimmed().isEmpty());
    // The parser's message has to end a line of standard error.
    QVERIFY2(run.err.contains(message + QLatin1Char('\n')), qPrintable(run.err));
    QVERIFY(!run.err.contains(QLatin1String("AUTOMATION:")));
    // Nothing reaches standard output, no hook line appears and no file is written: the parser
    // refuses before any job starts.
    QVERIFY(run.out.isEmpty());
    QVERIFY(TestFiles::names(work.path(), QDir::Files).isEmpty());
}

// Runs the tests with a core application only; the program under test runs as its own process.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
