// picture_checksums [--draw-timestamp] <dump>
//
// Reads a meeting dump with the converter's reader (no encoder) and prints one line per
// picture it hands over: "<frame index> <repeat count> <MD5 of the pixels>". Two builds
// that give the same lines give the encoder the same pictures.

#include "picturechecksums.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QTextStream>

int main(int argc, char* argv[])
{
    // Painting text needs a GUI application; no window is shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Prints a checksum for every picture the reader hands over."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("draw-timestamp"), QStringLiteral("Draw the duration overlay.")});
    parser.addPositionalArgument(QStringLiteral("dump"), QStringLiteral("The meeting dump to read."));
    parser.process(app);
    const QStringList args = parser.positionalArguments();
    QTextStream err(stderr);
    if (args.size() != 1) {
        err << parser.helpText();
        return 2;
    }

    QStringList errors;
    const QStringList lines =
        PictureChecksums::readDump(args.first(), parser.isSet(QStringLiteral("draw-timestamp")), &errors);
    QTextStream out(stdout);
    for (const QString& line : lines)
        out << line << '\n';
    for (const QString& reason : errors)
        err << "picture_checksums: reader error: " << reason << '\n';
    return errors.isEmpty() ? 0 : 1;
}
