/*
 * Keeps settings in a temporary XDG_CONFIG_HOME and writes or clears the client's and the
 * reporter's QSettings stores, syncing each change to disk.
 */
#include "testhome.h"

#include "functions.h"
#include "reportserver.h"

#include <QSettings>
#include <QTemporaryDir>

#include <memory>

namespace {

std::unique_ptr<QTemporaryDir>& configHome()
{
    // The folder lives until the process exits or until the next useTemporaryConfigHome() replaces
    // it, which removes the earlier folder.
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}

QSettings clientStore()
{
    return QSettings(QString::fromLatin1(kClientOrganisation), QString::fromLatin1(kClientApplication));
}

QSettings reporterStore()
{
    return QSettings(QString::fromLatin1(kClientOrganisation), QString::fromLatin1(kReporterSettingsApplication));
}

} // namespace

void useTemporaryConfigHome()
{
    configHome() = std::make_unique<QTemporaryDir>();
    qputenv("XDG_CONFIG_HOME", configHome()->path().toLocal8Bit());
}

void setClientSetting(const QString& key, const QVariant& value)
{
    QSettings store = clientStore();
    store.setValue(key, value);
    // sync writes the change out at once, so code that reads through its own QSettings sees it.
    store.sync();
}

void clearClientSettings()
{
    QSettings store = clientStore();
    store.clear();
    store.sync();
}

void setReportServer(const QString& address)
{
    QSettings store = reporterStore();
    store.setValue(QString::fromLatin1(kReportServerKey), address);
    store.sync();
}

void clearReportServer()
{
    QSettings store = reporterStore();
    // clear removes every key of the reporter's store, not only the address.
    store.clear();
    store.sync();
}
