#pragma once

#include <QByteArray>
#include <QMessageBox>
#include <QString>
#include <QVariant>

// Organisation and application of the client's per-user settings store.
inline constexpr char kClientOrganisation[] = "Orlex Systems";
inline constexpr char kClientApplication[] = "Quorix";

// Reads `key` (inside `group` when that is not empty) from the client's settings
// store; organisation-wide and system-wide fallbacks stay on.
QVariant GetSettingsValue(QString key, QVariant defaultValue, QString group);
void SetSettingsValue(QString key, QVariant value, QString group);

// Note the argument order: text first, title third.
QMessageBox::StandardButton MsgBoxInformation(const QString& text, QMessageBox::StandardButtons buttons,
                                              const QString& title, QWidget* parent,
                                              QMessageBox::StandardButton defaultButton);
QMessageBox::StandardButton MsgBoxError(const QString& text, QMessageBox::StandardButtons buttons,
                                        const QString& title, QWidget* parent,
                                        QMessageBox::StandardButton defaultButton);

// JSON text in the form `{ "key" : "value", ... }`; every character outside ASCII
// and every control character is written as \uXXXX, so the result is pure ASCII.
QByteArray json_serialize(const QVariant& value);
QVariant json_parse(const QByteArray& data, bool* ok);

QString GetOSVersion();
