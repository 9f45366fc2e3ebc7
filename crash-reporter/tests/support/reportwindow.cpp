#include "reportwindow.h"

#include "mainwindow.h"
#include "testhome.h"

#include <QDir>
#include <QTest>

QString makeClientConfigFolder(const QString& root)
{
    const QString configDir = root + QStringLiteral("/config");
    if (!QDir().mkpath(configDir + QStringLiteral("/minidumps")))
        return QString();
    setClientSetting(QStringLiteral("quorix_config_path"), configDir);
    return configDir;
}

std::unique_ptr<MainWindow> showReportWindow(const QString& dumpId)
{
    auto window = std::make_unique<MainWindow>(dumpId);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    return window;
}
