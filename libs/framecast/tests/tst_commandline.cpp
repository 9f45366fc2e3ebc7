// The framecast program's command line: the six options, the complaints about an incomplete
// command line, the switches and the exit statuses, run as the real program.
#include "dumpbuilder.h"
#include "pictures.h"
#include "programrun.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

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
    return ProgramRun::run(QStringLiteral(FRAMECAST_BINARY), args, options);
}

// A two-second meeting with one participant showing a camera picture.
bool writeShortDump(const QString& path)
{
    DumpBuilder builder;
    builder.info().startTimestamp = 1000;
    builder.addChunk({DumpBuilder::newParticipantEvent(1000, QStringLiteral("p1"), QStringLiteral("Ann")),
                      DumpBuilder::videoFrameEvent(1010, QStringLiteral("p1"), 1, QImage::Format_RGB32, 160, 120,
                                                   Pictures::solidJpeg(QSize(160, 120), Qt::red)),
                      DumpBuilder::setAudioStatusEvent(3000, QStringLiteral("p1"), 1, 0)});
    return builder.writeTo(path);
}

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT
private slots:
    void commandLine_data();
    void commandLine();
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

    const QString notSet = QStringLiteral("--dump-location is not set\n--video-location is not set\n");
    const QStringList untouched{QStringLiteral("rec_1.kzmeet")};
    const QString version = QStringLiteral("INFO:Converter version v1.3-faabb57");

    QTest::newRow("no arguments") << QStringList{} << 255 << notSet << QStringList{} << false << untouched << QByteArray();
    QTest::newRow("video only") << QStringList{"--video-location", "$W/out"} << 255
                                << QStringLiteral("--dump-location is not set\n") << QStringList{} << false
                                << untouched << QByteArray();
    QTest::newRow("dump only") << QStringList{"--dump-location=$W/rec_1.kzmeet"} << 255
                               << QStringLiteral("--video-location is not set\n") << QStringList{} << false
                               << untouched << QByteArray();
    QTest::newRow("empty video value") << QStringList{"--dump-location=$W/rec_1.kzmeet", "--video-location="}
                                       << 255 << QStringLiteral("--video-location is not set\n")
                                       << QStringList{} << false << untouched << QByteArray();
    QTest::newRow("empty dump and video values") << QStringList{"--dump-location=", "--video-location", ""} << 255
                                                 << notSet << QStringList{} << false << untouched << QByteArray();
    QTest::newRow("empty folder value alone") << QStringList{"--directory-location="} << 255 << notSet
                                              << QStringList{} << false << untouched << QByteArray();
    QTest::newRow("audio only") << QStringList{"--audio-location", "$W/audio_only1.wav"} << 255 << notSet
                                << QStringList{} << false << untouched << QByteArray();

    const QStringList singleRunFiles{QStringLiteral("out.mov"), QStringLiteral("playback.m3u"),
                                     QStringLiteral("rec_1.kzmeet")};
    QTest::newRow("dump and video: the notice, a single-file run")
        << QStringList{"--dump-location", "$W/rec_1.kzmeet", "--video-location", "$W/out"} << 0 << QString()
        << QStringList{version, "INFO:Converter done in ", "--directory-location is not set"} << true
        << singleRunFiles << QByteArray("#EXTM3U\n\n#EXTINF:0,$T - out.mov\nout.mov\n\n");
    QTest::newRow("empty folder value with dump and video")
        << QStringList{"--directory-location=", "--dump-location=$W/rec_1.kzmeet", "--video-location=$W/out"} << 0
        << QString() << QStringList{version, "--directory-location is not set"} << true << singleRunFiles << QByteArray();
    QTest::newRow("folder with the other options: a folder run, no notice")
        << QStringList{"--directory-location", "$W", "--dump-location", "$W/other.kzmeet", "--video-location",
                       "$W/other", "--audio-location", "$W/none.wav", "--draw-timestamp", "true"}
        << 0 << QString() << QStringList{version, "INFO:Converter done in "} << true
        << QStringList{"playback.m3u", "rec_1.kzmeet", "rec_1.mov"}
        << QByteArray("#EXTM3U\n\n#EXTINF:0,$T - rec_1.mov\nrec_1.mov\n\n");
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
    const auto deleteRun = [](const QString& value) {
        return QStringList{"--dump-location", "$W/rec_1.kzmeet", "--video-location", "$W/out", "--delete-dumpfile",
                           value};
    };
    QTest::newRow("delete-dumpfile true") << deleteRun("true") << 0 << QString() << QStringList{version} << true
                                          << deleted << QByteArray();
    QTest::newRow("delete-dumpfile=true") << QStringList{"--dump-location=$W/rec_1.kzmeet", "--video-location=$W/out",
                                                         "--delete-dumpfile=true"}
                                          << 0 << QString() << QStringList{version} << true << deleted << QByteArray();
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

    QTemporaryDir work;
    QTemporaryDir config;
    QVERIFY(work.isValid() && config.isValid());
    QVERIFY(writeShortDump(work.filePath(QStringLiteral("rec_1.kzmeet"))));
    for (QString& arg : args)
        arg.replace(QLatin1String("$W"), work.path());

    const ProgramRun run = runFramecast(args, work.path(), config.path());
    QVERIFY2(!run.crashed, qPrintable(run.err));
    QVERIFY2(run.exitCode == status, qPrintable(QStringLiteral("status %1\n%2%3").arg(run.exitCode).arg(run.out, run.err)));
    if (!stdoutExact.isNull())
        QCOMPARE(run.out, stdoutExact);
    qsizetype from = 0;
    for (const QString& line : std::as_const(stdoutLines)) {
        const qsizetype at = run.out.indexOf(line, from);
        QVERIFY2(at >= 0, qPrintable(QStringLiteral("missing '%1' in:\n%2").arg(line, run.out)));
        from = at + line.size();
    }
    QCOMPARE(run.err.contains(QLatin1String("AUTOMATION:dialog-shown")), windowShown);
    QCOMPARE(TestFiles::names(work.path(), QDir::Files), filesAfter);
    if (!playlist.isNull()) {
        playlist.replace("$T", QFileInfo(work.path()).fileName().toUtf8());
        QCOMPARE(TestFiles::read(work.filePath(QStringLiteral("playback.m3u"))), playlist);
    }
    // Nothing is written into the program's settings or anywhere else.
    QVERIFY(TestFiles::names(config.path()).isEmpty());
}

void TestCommandLine::help()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const ProgramRun run = runFramecast({QStringLiteral("--help")}, work.path(), work.path());
    QVERIFY(!run.crashed);
    QCOMPARE(run.exitCode, 0);
    // The parser sets the options in two columns and wraps long texts inside them: take the
    // columns apart and compare them with every blank removed.
    const QStringList lines = run.out.split(QLatin1Char('\n'));
    const auto helpLine = std::find_if(lines.cbegin(), lines.cend(),
                                       [](const QString& l) { return l.contains(QLatin1String("-h, --help")); });
    QVERIFY(helpLine != lines.cend());
    const qsizetype column = helpLine->indexOf(QLatin1String("Displays"));
    QVERIFY(column > 0);
    QString options;
    QString descriptions;
    for (auto it = helpLine; it != lines.cend(); ++it) {
        options += it->left(column);
        descriptions += it->mid(column);
    }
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
    QVERIFY(!options.contains(QLatin1String("--version")));
    QVERIFY(!run.err.contains(QLatin1String("AUTOMATION:")));
    QVERIFY(TestFiles::names(work.path(), QDir::Files).isEmpty());
}

void TestCommandLine::parserErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");   // the parser's own line on standard error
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
    QCOMPARE(run.exitCode, 1);
    QVERIFY(!run.err.trimmed().isEmpty());
    QVERIFY2(run.err.contains(message + QLatin1Char('\n')), qPrintable(run.err));
    QVERIFY(!run.err.contains(QLatin1String("AUTOMATION:")));
    QVERIFY(run.out.isEmpty());
    QVERIFY(TestFiles::names(work.path(), QDir::Files).isEmpty());
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
