#include "dumpid.h"
#include "mainwindow.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // The id is taken before QApplication reads the command line: Qt takes
    // its own options ("-platform", "-reverse", ...) out of argv, and an id
    // must never reach them. No id, or one outside the id rule, ends the
    // program at once without a window.
    if (argc < 2)
        return 0;
    const QString dumpId = QString::fromUtf8(argv[1]);
    if (!isAcceptedDumpId(dumpId))
        return 0;

    QApplication app(argc, argv);
    MainWindow window(dumpId, nullptr);
    window.show();
    return app.exec();
}
