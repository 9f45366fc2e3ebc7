#include "dumpid.h"
#include "mainwindow.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // argc now counts what QApplication left after taking out its own options.
    if (argc < 2)
        return 0;

    const QString dumpId = QString::fromUtf8(argv[1]);
    // An id that is not a plain name is treated like a missing one.
    if (!isAcceptedDumpId(dumpId))
        return 0;

    MainWindow window(dumpId, nullptr);
    window.show();
    return app.exec();
}
