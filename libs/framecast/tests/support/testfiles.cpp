/*
 * Small QFile and QDir helpers that write, read and list test files, reporting failure as false or
 * an empty result.
 */
#include "testfiles.h"

#include <QFile>

namespace TestFiles {

bool write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A short write counts as failure, since the written count must equal the array's size.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList names(const QString& folder, QDir::Filters kinds)
{
    return QDir(folder).entryList(kinds | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace TestFiles
