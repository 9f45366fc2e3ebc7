#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

// Checksums of the pictures a reader hands to the encoder, taken before encoding: the
// encoder's own bytes depend on its thread count, the pictures do not.
namespace PictureChecksums {

// MD5 (hex) of the picture's size, format and pixel rows (without row padding).
QByteArray of(const QImage& image);

// Reads the dump on a reader thread of its own and returns one line per picture handed
// over: "<frame index> <repeat count> <checksum>". The reader's error signals are added
// to `errors` when it is given.
QStringList readDump(const QString& dumpPath, bool drawTimestamp, QStringList* errors = nullptr);

} // namespace PictureChecksums
