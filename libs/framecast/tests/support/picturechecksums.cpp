/*
 * Turns pictures into checksum strings and replays a dump through a Recreator, recording one
 * "index repeat checksum" line for each picture it emits.
 */
#include "picturechecksums.h"

#include "recreator.h"

#include <QCryptographicHash>
#include <QtEndian>

namespace PictureChecksums {

QByteArray of(const QImage& image)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    // Width, height and format are hashed first, in little-endian, so the hashed bytes do not
    // depend on the host, and pictures with the same pixel bytes but different shapes, such as 2x8
    // and 4x4, still give different checksums.
    const qint32 header[3] = {qToLittleEndian(qint32(image.width())), qToLittleEndian(qint32(image.height())),
                              qToLittleEndian(qint32(image.format()))};
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(header), sizeof header));
    // Only the visible bytes of each row are hashed: a 5-pixel Format_RGB888 row gives 15 bytes,
    // while its scan line is padded to 16.
    const qsizetype rowBytes = qsizetype(image.width()) * image.depth() / 8;
    for (int y = 0; y < image.height(); ++y)
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(image.constScanLine(y)), rowBytes));
    return hash.result().toHex();
}

QStringList readDump(const QString& dumpPath, bool drawTimestamp, QStringList* errors)
{
    QStringList lines;
    const QSharedPointer<Recreator> reader = Recreator::Create(dumpPath, Recreator::RecreateOptions{drawTimestamp});
    QObject::connect(
        reader.data(), &Recreator::videoFrame, reader.data(),
        [&lines](const QImage& image, qint64 index, int repeat) {
            lines << QStringLiteral("%1 %2 %3").arg(index).arg(repeat).arg(QString::fromLatin1(of(image)));
        },
        Qt::DirectConnection);
    if (errors) {
        QObject::connect(
            reader.data(), &Recreator::error, reader.data(),
            [errors](const QString& reason) { errors->append(reason); }, Qt::DirectConnection);
    }
    // The handlers run on the emitting thread through direct connections, so lines and errors are
    // returned only after wait().
    reader->start();
    reader->wait();
    return lines;
}

} // namespace PictureChecksums
