// The check that the driver runs on a dump before its reader thread starts: the file
// header (magic, marker, version) and the audio source type of the info block.

#include "consolelog.h"
#include "converter.h"
#include "dumpformat.h"

#include <QFile>
#include <QtEndian>

#include <cstring>

namespace {

ConsoleLog& log()
{
    static ConsoleLog l(QStringLiteral("../../../libs/framecast/converter.cpp"));
    return l;
}

// Parses the 152-byte file header. Bytes that a short file lacks count as NUL, so such a
// header never carries both the right magic and the right marker past the first test.
DumpFileHeader parseFileHeader(QByteArray bytes)
{
    if (bytes.size() < kDumpFileHeaderSize)
        bytes.append(QByteArray(kDumpFileHeaderSize - bytes.size(), '\0'));
    const char* p = bytes.constData();
    DumpFileHeader header;
    std::memcpy(header.magic, p, kDumpMagicSize);
    header.marker = qFromLittleEndian<quint32>(p + 8);
    header.infoSize = qFromLittleEndian<qint32>(p + 12);
    header.versionMajor = qFromLittleEndian<qint32>(p + 16);
    header.versionMinor = qFromLittleEndian<qint32>(p + 20);
    return header;
}

// The text of the magic field: its bytes up to the first NUL, at most eight.
QString magicText(const DumpFileHeader& header)
{
    return QString::fromUtf8(header.magic, qstrnlen(header.magic, kDumpMagicSize));
}

} // namespace

bool Converter::verifyFirstHeader(const QString& dumpPath)
{
    QFile file(dumpPath);
    if (!file.open(QIODevice::ReadOnly)) {
        log().located(442, QStringLiteral("Could not open file ") + dumpPath + QStringLiteral(": ") + file.errorString());
        return false;
    }
    const qint64 fileSize = file.size();
    if (fileSize == 0) {
        log().located(447, QStringLiteral("Dump file is empty"));
        return false;
    }

    const QByteArray headerBytes = file.read(kDumpFileHeaderSize);
    const DumpFileHeader header = parseFileHeader(headerBytes);
    const bool complete = headerBytes.size() == kDumpFileHeaderSize;
    if (!complete || magicText(header) != QLatin1String(kDumpMagicText) || header.marker != kDumpMarker) {
        log().located(464, QStringLiteral("File doesnt match header %1 %2")
                               .arg(magicText(header), QString::number(header.marker)));
        return false;
    }

    if (header.versionMajor >= 2) {
        log().located(470, QStringLiteral("Incompatible versions! Dump file is version v%1.%2 but converter is version v%3.%4")
                               .arg(header.versionMajor)
                               .arg(header.versionMinor)
                               .arg(kConverterVersionMajor)
                               .arg(kConverterVersionMinor));
        return false;
    }

    // infoSize comes from the file: a block shorter than the audio source type, or longer
    // than what follows the header, cannot be a real one. Only its first bytes are read,
    // so nothing is reserved for the size the file claims.
    const qint64 bytesAfterHeader = fileSize - kDumpFileHeaderSize;
    const QByteArray info = (header.infoSize >= kInfoBlockMinimumSize && header.infoSize <= bytesAfterHeader)
                                ? file.read(kInfoBlockMinimumSize)
                                : QByteArray();
    const quint8 audioSourceType = info.size() == kInfoBlockMinimumSize ? quint8(info.at(8)) : 0;
    if (audioSourceType != 1 && audioSourceType != 2) {
        log().located(481, QStringLiteral("Unknown audio source type. Possibly corrupt dump file"));
        return false;
    }
    return true;
}
