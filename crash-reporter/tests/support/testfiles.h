#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// Deterministic bytes that include CR, LF and every byte value.
QByteArray patternBytes(qint64 size, int seed);
bool writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);
// A shell script standing in for the client: when started it writes
// "started" and its arguments into <folder>/started.txt.
bool writeFakeClient(const QString& folder, const QString& name);

// Entry names of a zip file in its order, with their contents.
QList<QPair<QString, QByteArray>> zipEntries(const QString& zipPath);
