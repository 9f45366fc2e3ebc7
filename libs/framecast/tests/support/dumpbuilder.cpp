/*
 * Serializes test dump files in little-endian form. Per-event makers build a 24-byte event header,
 * a fixed header for that type and a variable part. A DumpBuilder instance gathers chunk bytes,
 * and toByteArray() puts the file header and info block in front of them. Each maker takes an
 * Overrides value: unset fields fall back to lengths measured from the real data, and its filler
 * bytes fill padding through a fresh Filler for each event. EventStream reads such event bytes
 * back through a QDataStream.
 */
#include "dumpbuilder.h"

#include <QFile>
#include <QtEndian>

#include <initializer_list>

namespace {

// Cuts or NUL-pads to exactly length bytes. For example, "AB" with length 4 gives "AB\0\0", and
// "ABCDEF" gives "ABCD".
QByteArray fitted(QByteArray bytes, int length)
{
    if (bytes.size() > length)
        bytes.truncate(length);
    else
        bytes.append(QByteArray(length - bytes.size(), '\0'));
    return bytes;
}

// Hands out the override's filler bytes in order, NUL once they run out.
class Filler
{
public:
    explicit Filler(const QByteArray& bytes) : m_bytes(bytes) {}
    // Returns the next count filler bytes and moves on even past the end. With filler "ABCDE",
    // take(3) gives "ABC" and a following take(4) gives "DE\0\0". Once the filler is used up,
    // mid() yields nothing and fitted() returns only NULs.
    QByteArray take(int count)
    {
        QByteArray out = m_bytes.mid(m_used, count);
        m_used += count;
        return fitted(out, count);
    }

private:
    QByteArray m_bytes;
    // Each event builds its own Filler, so every event starts again at the filler's first byte.
    int m_used = 0;
};

// Narrows a byte count to the int32 written in length fields.
qint32 byteLength(const QByteArray& b) { return qint32(b.size()); }

// Little-endian int32 fields one after another.
QByteArray int32Fields(std::initializer_list<qint32> values)
{
    QByteArray out;
    for (qint32 v : values)
        DumpBuilder::appendI32(out, v);
    return out;
}

// The 28-byte fixed header shared by camera frames (type 1) and screen-share VP8 frames (type 18).
QByteArray videoFixedHeader(qint32 idLength, qint32 frameType, qint32 format, qint32 width, qint32 height,
                            qint32 dataSize, bool keyFrame, const QByteArray& fillerBytes)
{
    Filler filler(fillerBytes);
    // Six int32s take 24 bytes, in the order idLength, frameType, format, width, height, dataSize.
    // The key-frame byte and three filler bytes bring the block to 28.
    QByteArray fixed = int32Fields({idLength, frameType, format, width, height, dataSize});
    fixed.append(char(keyFrame ? 1 : 0));
    fixed.append(filler.take(3));
    return fixed;
}

} // namespace

void DumpBuilder::appendI32(QByteArray& out, qint32 v)
{
    char b[4];
    // Stores the lowest byte first whatever the host byte order, so 1 becomes 01 00 00 00.
    qToLittleEndian(v, b);
    out.append(b, 4);
}

void DumpBuilder::appendU32(QByteArray& out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

void DumpBuilder::appendI64(QByteArray& out, qint64 v)
{
    char b[8];
    qToLittleEndian(v, b);
    out.append(b, 8);
}

QByteArray DumpBuilder::fileHeader(const Header& header, qint32 realInfoSize)
{
    QByteArray out;
    // Forcing the magic to kDumpMagicSize bytes keeps every later field at its offset, even for a
    // short or overlong test magic.
    out.append(fitted(header.magic, kDumpMagicSize));
    appendU32(out, header.marker);
    // An overridden infoSize is written even when it disagrees with the block that follows.
    appendI32(out, header.infoSize.value_or(realInfoSize));
    appendI32(out, header.versionMajor);
    appendI32(out, header.versionMinor);
    // Reserved fills whatever the magic and four 32-bit fields leave of kDumpFileHeaderSize, so
    // the header length never depends on what reserved holds.
    out.append(fitted(header.reserved, kDumpFileHeaderSize - 24));
    return out;
}

QByteArray DumpBuilder::infoBlock(const Info& info)
{
    QByteArray out;
    // The layout is an 8-byte timestamp, the audio source byte, the flags byte, then extra, so the
    // natural length is 10 + extra.size().
    appendI64(out, info.startTimestamp);
    out.append(char(info.audioSourceType));
    // The compressed bit in otherFlagBits is masked out and set from info.compressed alone. With
    // that flag at bit 0, otherFlagBits 0x03 and compressed false give 0x02.
    const quint8 flags = quint8((info.otherFlagBits & ~kInfoFlagCompressed)
                                | (info.compressed ? kInfoFlagCompressed : 0));
    out.append(char(flags));
    out.append(info.extra);
    // A negative override is clamped to 0 and yields an empty block. toByteArray() measures this
    // result, so the default infoSize follows the override too.
    if (info.length)
        out = fitted(out, qMax(0, *info.length));
    return out;
}

QByteArray DumpBuilder::chunk(const QByteArray& eventBytes, bool compress, std::optional<qint32> chunkSize)
{
    // qCompress output starts with its own 4-byte big-endian uncompressed length ahead of the zlib
    // data, and all of it becomes the body.
    const QByteArray body = compress ? qCompress(eventBytes) : eventBytes;
    QByteArray out;
    // The default counts the body as stored, that is, after compression.
    appendI32(out, chunkSize.value_or(byteLength(body)));
    out.append(body);
    return out;
}

QByteArray DumpBuilder::eventHeader(qint32 type, qint64 timestamp, qint64 size, quint32 gap)
{
    // Type, unread gap, timestamp, size: 4 + 4 + 8 + 8 = 24 bytes.
    QByteArray out;
    appendI32(out, type);
    appendU32(out, gap);
    appendI64(out, timestamp);
    appendI64(out, size);
    return out;
}

QByteArray DumpBuilder::event(HeaderType type, qint64 timestamp, const QByteArray& fixedHeader,
                              const QByteArray& variablePart, const Overrides& o)
{
    // Size covers only the variable part; the fixed header and trailing bytes are not counted. A
    // cursor position event, with its 8-byte fixed header, therefore gets size 0. An overridden
    // type changes only the header field, not the body layout.
    QByteArray out = eventHeader(o.type.value_or(qint32(type)), timestamp,
                                 o.size.value_or(variablePart.size()), o.headerGap);
    out.append(fixedHeader);
    out.append(variablePart);
    out.append(o.trailing);
    return out;
}

QByteArray DumpBuilder::videoFrameEvent(qint64 ts, const QString& id, qint32 frameType, qint32 format,
                                        qint32 width, qint32 height, const QByteArray& data,
                                        bool keyFrame, const Overrides& o)
{
    // The id is counted in UTF-8 bytes, not characters: "é" gives idLength 2.
    const QByteArray idBytes = id.toUtf8();
    const QByteArray fixed = videoFixedHeader(o.idLength.value_or(byteLength(idBytes)), frameType, format, width,
                                              height, o.dataSize.value_or(byteLength(data)), keyFrame, o.filler);
    // The id is followed directly by the data. Only idLength and dataSize in the fixed header
    // record where one ends.
    return event(HeaderType::VideoFrame, ts, fixed, idBytes + data, o);
}

QByteArray DumpBuilder::audioFrameEvent(qint64 ts, qint32 frameType, const QByteArray& data,
                                        const Overrides& o)
{
    Filler filler(o.filler);
    QByteArray fixed;
    // This is a 40-byte fixed header. Filler bytes 0 to 27 land at offsets 4 to 31, and filler
    // bytes 28 to 31 land at offsets 36 to 39.
    appendI32(fixed, frameType);
    fixed.append(filler.take(28));
    appendI32(fixed, o.dataSize.value_or(byteLength(data)));
    fixed.append(filler.take(4));
    return event(HeaderType::AudioFrame, ts, fixed, data, o);
}

static QByteArray screenshareFixed(qint32 format, qint32 x, qint32 y, qint32 w, qint32 h,
                                   const QByteArray& jpeg, const DumpBuilder::Overrides& o)
{
    // The order is format, x, y, width, height, dataSize, 24 bytes in all. Frame and update events
    // share this layout and differ only in type.
    return int32Fields({format, x, y, w, h, o.dataSize.value_or(qint32(jpeg.size()))});
}

QByteArray DumpBuilder::screenshareFrameEvent(qint64 ts, qint32 x, qint32 y, qint32 width, qint32 height,
                                              const QByteArray& jpeg, qint32 format, const Overrides& o)
{
    return event(HeaderType::ScreenshareFrame, ts, screenshareFixed(format, x, y, width, height, jpeg, o),
                 jpeg, o);
}

QByteArray DumpBuilder::screenshareUpdateEvent(qint64 ts, qint32 x, qint32 y, qint32 width, qint32 height,
                                               const QByteArray& jpeg, qint32 format, const Overrides& o)
{
    return event(HeaderType::ScreenshareUpdate, ts, screenshareFixed(format, x, y, width, height, jpeg, o),
                 jpeg, o);
}

QByteArray DumpBuilder::cursorPosEvent(qint64 ts, qint32 x, qint32 y, const Overrides& o)
{
    // Both coordinates sit in the fixed header, so size defaults to 0.
    return event(HeaderType::CursorPos, ts, int32Fields({x, y}), {}, o);
}

QByteArray DumpBuilder::cursorPixmapEvent(qint64 ts, qint32 hotX, qint32 hotY, qint32 width, qint32 height,
                                          const QByteArray& png, const Overrides& o)
{
    // Five int32s (20 bytes) come first, then the PNG as the variable part.
    const QByteArray fixed = int32Fields({hotX, hotY, width, height, o.dataSize.value_or(byteLength(png))});
    return event(HeaderType::CursorPixmap, ts, fixed, png, o);
}

QByteArray DumpBuilder::layoutChangeEvent(qint64 ts, qint32 layout, quint8 stripOnTop, const Overrides& o)
{
    Filler filler(o.filler);
    QByteArray fixed;
    // Layout, the stripOnTop byte and three filler bytes make an 8-byte fixed header.
    appendI32(fixed, layout);
    fixed.append(char(stripOnTop));
    fixed.append(filler.take(3));
    return event(HeaderType::LayoutChange, ts, fixed, {}, o);
}

static QByteArray idAndName(HeaderType type, qint64 ts, const QString& id, const QString& name,
                            const DumpBuilder::Overrides& o)
{
    const QByteArray idBytes = id.toUtf8();
    const QByteArray nameBytes = name.toUtf8();
    QByteArray fixed;
    // Id "p1" and name "Ann" give lengths 2 and 3 and a 5-byte variable part with no separator.
    DumpBuilder::appendI32(fixed, o.idLength.value_or(qint32(idBytes.size())));
    DumpBuilder::appendI32(fixed, o.nameLength.value_or(qint32(nameBytes.size())));
    return DumpBuilder::event(type, ts, fixed, idBytes + nameBytes, o);
}

static QByteArray idOnly(HeaderType type, qint64 ts, const QString& id, const QByteArray& afterId,
                         const DumpBuilder::Overrides& o)
{
    const QByteArray idBytes = id.toUtf8();
    QByteArray fixed;
    // afterId goes into the fixed header between idLength and the id, so size counts only the id
    // bytes.
    DumpBuilder::appendI32(fixed, o.idLength.value_or(qint32(idBytes.size())));
    fixed.append(afterId);
    return DumpBuilder::event(type, ts, fixed, idBytes, o);
}

QByteArray DumpBuilder::newParticipantEvent(qint64 ts, const QString& id, const QString& name,
                                            const Overrides& o)
{
    return idAndName(HeaderType::NewParticipant, ts, id, name, o);
}

QByteArray DumpBuilder::setParticipantPosEvent(qint64 ts, const QString& id, qint32 pos, const Overrides& o)
{
    QByteArray posBytes;
    appendI32(posBytes, pos);
    return idOnly(HeaderType::SetParticipantPos, ts, id, posBytes, o);
}

QByteArray DumpBuilder::deleteParticipantEvent(qint64 ts, const QString& id, const Overrides& o)
{
    return idOnly(HeaderType::DeleteParticipant, ts, id, {}, o);
}

QByteArray DumpBuilder::setDefaultCameraEvent(qint64 ts, const QString& id, const Overrides& o)
{
    return idOnly(HeaderType::SetDefaultCamera, ts, id, {}, o);
}

QByteArray DumpBuilder::setAudioStatusEvent(qint64 ts, const QString& id, quint8 audioShown, quint8 muted,
                                            const Overrides& o)
{
    Filler filler(o.filler);
    QByteArray flags;
    // audioShown, muted and two filler bytes make four flag bytes.
    flags.append(char(audioShown));
    flags.append(char(muted));
    flags.append(filler.take(2));
    return idOnly(HeaderType::SetAudioStatus, ts, id, flags, o);
}

QByteArray DumpBuilder::setSpeakerIdEvent(qint64 ts, const QString& id, const QString& name,
                                          const Overrides& o)
{
    return idAndName(HeaderType::SetSpeakerId, ts, id, name, o);
}

QByteArray DumpBuilder::startAudioEvent(qint64 ts, qint32 value, const Overrides& o)
{
    QByteArray fixed;
    // The value is the whole 4-byte fixed header, so size defaults to 0. stopAudioEvent has the
    // same layout.
    appendI32(fixed, value);
    return event(HeaderType::StartAudio, ts, fixed, {}, o);
}

QByteArray DumpBuilder::stopAudioEvent(qint64 ts, qint32 value, const Overrides& o)
{
    QByteArray fixed;
    appendI32(fixed, value);
    return event(HeaderType::StopAudio, ts, fixed, {}, o);
}

QByteArray DumpBuilder::resumeEvent(qint64 ts, const Overrides& o)
{
    // This is a bare event header with size 0 unless overridden.
    return event(HeaderType::Resume, ts, {}, {}, o);
}

QByteArray DumpBuilder::pauseEvent(qint64 ts, const Overrides& o)
{
    return event(HeaderType::Pause, ts, {}, {}, o);
}

QByteArray DumpBuilder::screensharingVideoFrameEvent(qint64 ts, qint32 frameType, qint32 width, qint32 height,
                                                     const QByteArray& data, bool keyFrame, qint32 format,
                                                     const Overrides& o)
{
    // The fixed header matches the camera layout, but no id bytes follow: the variable part is the
    // data alone.
    const QByteArray fixed = videoFixedHeader(o.idLength.value_or(0), frameType, format, width, height,
                                              o.dataSize.value_or(byteLength(data)), keyFrame, o.filler);
    return event(HeaderType::ScreensharingVideoFrame, ts, fixed, data, o);
}

QByteArray DumpBuilder::unknownEvent(qint64 ts, qint32 type, const QByteArray& body, const Overrides& o)
{
    // With no fixed/variable split, the whole body counts toward size. Trailing bytes still come
    // after it and are not counted.
    QByteArray out = eventHeader(o.type.value_or(type), ts, o.size.value_or(body.size()), o.headerGap);
    out.append(body);
    out.append(o.trailing);
    return out;
}

DumpBuilder& DumpBuilder::addChunk(const QList<QByteArray>& events)
{
    // All events of the list go into one chunk, in list order.
    QByteArray all;
    for (const QByteArray& e : events)
        all.append(e);
    return addChunk(all);
}

DumpBuilder& DumpBuilder::addChunk(const QByteArray& eventBytes)
{
    // info().compressed is read at call time, so it must be set before chunks are added. Changing
    // it later alters the info flags but not chunks already stored.
    return addChunk(eventBytes, m_info.compressed);
}

DumpBuilder& DumpBuilder::addChunk(const QByteArray& eventBytes, bool compress, std::optional<qint32> chunkSize)
{
    m_chunks.append(chunk(eventBytes, compress, chunkSize));
    return *this;
}

DumpBuilder& DumpBuilder::addRaw(const QByteArray& bytes)
{
    // No size field is written; the bytes land between chunks as given.
    m_chunks.append(bytes);
    return *this;
}

QByteArray DumpBuilder::toByteArray() const
{
    // The info block is built first so its measured length can serve as the default infoSize.
    const QByteArray info = infoBlock(m_info);
    return fileHeader(m_header, byteLength(info)) + info + m_chunks;
}

bool DumpBuilder::writeTo(const QString& path) const
{
    QFile file(path);
    // Truncate discards earlier content. A failed open, a short write or a failed flush each
    // return false.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray bytes = toByteArray();
    return file.write(bytes) == bytes.size() && file.flush();
}

EventStream::EventStream(const QByteArray& bytes) : m_bytes(bytes)
{
    // The buffer reads this object's own m_bytes, which is declared before the buffer and stream.
    // That is why copying is disabled.
    m_buffer.setBuffer(&m_bytes);
    m_buffer.open(QIODevice::ReadOnly);
    m_stream.setDevice(&m_buffer);
    // QDataStream defaults to big-endian, while every dump field is little-endian.
    m_stream.setByteOrder(QDataStream::LittleEndian);
}

EventHeader EventStream::readHeader()
{
    return readEventHeader(m_stream);
}
