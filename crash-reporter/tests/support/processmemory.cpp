/*
 * Reads the current and peak resident size from the kernel's status file for this process, and
 * clears the peak through clear_refs.
 */
#include "processmemory.h"

#include <QByteArray>
#include <QFile>

namespace {

qint64 statusValueKiB(const QByteArray& key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').constFirst().toLongLong();
    }
    return 0;
}

} // namespace

void resetPeakResidentMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // When the file can't be opened nothing is written and the old peak stays.
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

qint64 residentMemoryKiB()
{
    return statusValueKiB("VmRSS");
}

qint64 peakResidentMemoryKiB()
{
    return statusValueKiB("VmHWM");
}
