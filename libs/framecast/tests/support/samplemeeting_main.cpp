// make_sample_meeting <folder>: writes two meeting dumps and a paired audio file.

#include "samplemeeting.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

extern "C" {
#include <libavutil/log.h>
}

int main(int argc, char* argv[])
{
    // A core application object is enough here because only files are written, and
    // QCommandLineParser::process needs one for its arguments.
    QCoreApplication app(argc, argv);
    // Raises FFmpeg's log threshold so only its errors reach standard error while the tone audio
    // is encoded, keeping the program's own messages readable.
    av_log_set_level(AV_LOG_ERROR);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Writes a sample folder of meeting recordings: %1, %2 and %3.")
            .arg(SampleMeeting::kFirstDumpName, SampleMeeting::kSecondDumpName, SampleMeeting::kAudioName));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("duration"), QStringLiteral("Length of the first meeting in seconds."),
                      QStringLiteral("seconds"), QStringLiteral("60")});
    parser.addOption({QStringLiteral("participants"), QStringLiteral("Participants at the start."),
                      QStringLiteral("count"), QStringLiteral("4")});
    parser.addPositionalArgument(QStringLiteral("folder"), QStringLiteral("Where to write the files."));
    // process() answers --help by itself and ends the program on an unknown option or a missing
    // value, before any of the checks below run.
    parser.process(app);

    QTextStream err(stderr);
    const QStringList args = parser.positionalArguments();
    bool durationOk = false, participantsOk = false;
    SampleMeetingOptions options;
    options.durationSeconds = parser.value(QStringLiteral("duration")).toInt(&durationOk);
    options.participants = parser.value(QStringLiteral("participants")).toInt(&participantsOk);
    // A value that is not a number fails toInt and lands here as well, so "--duration abc",
    // "--participants 0" or "--participants 65" all print the help text and exit with status 2.
    if (args.size() != 1 || !durationOk || !participantsOk || options.durationSeconds < 1
        || options.participants < 1 || options.participants > 64) {
        err << parser.helpText();
        return 2;
    }
    QString error;
    // Only the duration and the starting participants come from the command line; every other
    // field keeps its default from SampleMeetingOptions.
    if (!SampleMeeting::writeSampleFolder(args.first(), &error, options)) {
        err << "make_sample_meeting: " << error << '\n';
        // Status 1 tells a failed write apart from a bad command line, which exits with 2.
        return 1;
    }
    return 0;
}
