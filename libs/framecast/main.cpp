#include "converter.h"

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QTextStream>
#include <QTimer>

#include <memory>

extern "C" {
#include <libavutil/log.h>
}

namespace {

const QString kDirectoryOption = QStringLiteral("directory-location");
const QString kDumpOption = QStringLiteral("dump-location");
const QString kVideoOption = QStringLiteral("video-location");
const QString kAudioOption = QStringLiteral("audio-location");
const QString kDrawTimestampOption = QStringLiteral("draw-timestamp");
const QString kDeleteDumpOption = QStringLiteral("delete-dumpfile");

void addOptions(QCommandLineParser& parser)
{
    parser.addHelpOption();
    parser.addOption({kDirectoryOption, QStringLiteral("Directory where dump and audio files are"),
                      QStringLiteral("required(if dump or video location not set)")});
    parser.addOption({kDumpOption, QStringLiteral("Location of dump file"),
                      QStringLiteral("required(if directory location not set)")});
    parser.addOption({kVideoOption, QStringLiteral("Where to save video file"),
                      QStringLiteral("required(if directory location not set)")});
    parser.addOption({kAudioOption, QStringLiteral("Location of audio file"), QStringLiteral("optional")});
    parser.addOption({kDrawTimestampOption, QStringLiteral("Draw timestamp or not"), QStringLiteral("optional")});
    parser.addOption({kDeleteDumpOption,
                      QStringLiteral("Delete dump file after conversion is successful (default: false)"),
                      QStringLiteral("optional")});
}

// An option counts as given only with a value: "--video-location=" is the same as leaving
// the option out, so a run never starts with empty paths.
bool isGiven(const QCommandLineParser& parser, const QString& option)
{
    return parser.isSet(option) && !parser.value(option).isEmpty();
}

bool isSwitchOn(const QCommandLineParser& parser, const QString& option)
{
    return parser.isSet(option) && parser.value(option) == QLatin1String("true");
}

// Writes the complaints about a command line that names neither a folder nor both a dump
// and a video; returns whether the command line is complete.
bool checkComplete(const QCommandLineParser& parser, QTextStream& out)
{
    if (isGiven(parser, kDirectoryOption))
        return true;
    bool complete = true;
    if (!isGiven(parser, kDumpOption)) {
        out << "--dump-location is not set\n";
        complete = false;
    }
    if (!isGiven(parser, kVideoOption)) {
        out << "--video-location is not set\n";
        complete = false;
    }
    if (complete)
        out << "--directory-location is not set\n";
    return complete;
}

Converter::ConverterData readConverterData(const QCommandLineParser& parser)
{
    Converter::ConverterData data;
    data.directoryLocation = parser.value(kDirectoryOption);
    data.dumpLocation = parser.value(kDumpOption);
    data.videoLocation = parser.value(kVideoOption);
    data.audioLocation = parser.value(kAudioOption);
    data.drawTimestamp = isSwitchOn(parser, kDrawTimestampOption);
    data.deleteDumpFile = isSwitchOn(parser, kDeleteDumpOption);
    return data;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // The converter ends the run itself; closing its window must never end the event loop
    // while a reader or an encoder thread runs.
    QApplication::setQuitOnLastWindowClosed(false);
    // The media libraries report warnings and errors; their statistics and notes would bury
    // the converter's own lines.
    av_log_set_level(AV_LOG_WARNING);

    QCommandLineParser parser;
    addOptions(parser);
    parser.process(app);

    QTextStream out(stdout);
    const bool complete = checkComplete(parser, out);
    if (!complete) {
        out.flush();
        return -1;
    }

    const Converter::ConverterData data = readConverterData(parser);
    auto converter = std::make_unique<Converter>(nullptr);
    QTimer::singleShot(0, converter.get(), [&converter, &data] { converter->start(data); });

    const int result = QApplication::exec();
    converter.reset();
    out.flush();
    return result;
}
