/*
 * Helpers for test files: a deterministic byte pattern, whole-file write and read, a fake client
 * script that marks that it was started, and a reader that returns every zip entry in order.
 */
#include "testfiles.h"

#include <QFile>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

QByteArray patternBytes(qint64 size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed + i / 251) % 256);
    return bytes;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // True only when every byte was written and then flushed.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A file that can't be read gives the text "<unreadable>" rather than empty bytes.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writeFakeClient(const QString& folder, const QString& name)
{
    const QString path = folder + QLatin1Char('/') + name;
    const QByteArray script = "#!/bin/sh\n"
                              "dir=$(dirname \"$0\")\n"
                              "echo started \"$@\" > \"$dir/started.tmp\"\n"
                              "mv \"$dir/started.tmp\" \"$dir/started.txt\"\n";
    return writeFile(path, script)
        && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QList<QPair<QString, QByteArray>> zipEntries(const QString& zipPath)
{
    QList<QPair<QString, QByteArray>> entries;
    QuaZip zip(zipPath);
    if (!zip.open(QuaZip::mdUnzip))
        return entries;
    QuaZipFile entry(&zip);
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        // An entry that can't be opened ends the listing; the entries read before it are kept.
        if (!entry.open(QIODevice::ReadOnly))
            break;
        entries.append({zip.getCurrentFileName(), entry.readAll()});
        entry.close();
    }
    return entries;
}
