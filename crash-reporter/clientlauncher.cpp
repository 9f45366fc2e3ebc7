/*
 * Builds the client's path from the install folder and binary name and starts it detached, through
 * "open -a" on macOS.
 */
#include "clientlauncher.h"

#include <QProcess>
#include <QStringList>

bool startClientApplication(const QString& installDir, const QString& binaryName)
{
    const QString applicationPath = installDir + QLatin1Char('/') + binaryName;
#ifdef Q_OS_MACOS
    return QProcess::startDetached(QStringLiteral("/usr/bin/open"), {QStringLiteral("-a"), applicationPath});
#else
    return QProcess::startDetached(applicationPath, {});
#endif
}
