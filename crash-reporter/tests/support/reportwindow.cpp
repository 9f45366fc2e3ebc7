/*
 * Helpers for report-window tests: they make the client's configuration folder, set up the
 * temporary settings home, and open a window and wait until it is exposed.
 */
#include "reportwindow.h"

#include "testhome.h"

#include <QApplication>
#include <QDir>
#include <QTest>

QString makeClientConfigFolder(const QString& root)
{
    const QString configDir = root + QStringLiteral("/config");
    // mkpath makes config and its minidumps folder in one call; if it fails the setting is left
    // unwritten and an empty string is returned.
    if (!QDir().mkpath(configDir + QStringLiteral("/minidumps")))
        return QString();
    setClientSetting(QStringLiteral("quorix_config_path"), configDir);
    return configDir;
}

void ReportWindowTest::initMain()
{
    useTemporaryConfigHome();
}

void ReportWindowTest::initTestCase()
{
    // Tests close windows and open new ones; the application stays.
    QApplication::setQuitOnLastWindowClosed(false);
}

void ReportWindowTest::cleanup()
{
    // The window is destroyed before the test's temporary folder is removed.
    m_window.reset();
    m_root.reset();
}

bool ReportWindowTest::openWindow(const QString& dumpId)
{
    m_window = std::make_unique<MainWindow>(dumpId);
    m_window->show();
    if (!QTest::qWaitForWindowExposed(m_window.get())) {
        m_window.reset();
        return false;
    }
    return true;
}
