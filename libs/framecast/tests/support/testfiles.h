#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>

// Small file chores of the tests.
namespace TestFiles {

// Writes bytes as the whole file; false when the file could not be written completely.
bool write(const QString& path, const QByteArray& bytes);
// The file's bytes; a null array when it cannot be read.
QByteArray read(const QString& path);
// The names in a folder, hidden ones included, sorted by name.
QStringList names(const QString& folder, QDir::Filters kinds = QDir::AllEntries);

} // namespace TestFiles
