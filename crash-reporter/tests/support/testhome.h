#pragma once

#include <QString>
#include <QVariant>

// Points XDG_CONFIG_HOME at a fresh temporary folder. Call from a test's
// initMain(), before the first QSettings exists.
void useTemporaryConfigHome();

// The client's settings store, written the way the client writes it.
void setClientSetting(const QString& key, const QVariant& value);
void clearClientSettings();
// The reporter's own settings (the report server's address).
void setReportServer(const QString& address);
void clearReportServer();
