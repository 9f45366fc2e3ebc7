#pragma once

#include "dumpformat.h"

#include <QBuffer>
#include <QByteArray>
#include <QDataStream>
#include <QList>
#include <QString>

#include <optional>

// The 152-byte file header.
struct DumpHeaderFields
{
    QByteArray magic = QByteArray(kDumpMagicText);   // padded with NUL (or cut) to 8 bytes
    quint32 marker = kDumpMarker;
    std::optional<qint32> infoSize;                  // default: the info block's real length
    qint32 versionMajor = kConverterVersionMajor;
    qint32 versionMinor = kConverterVersionMinor;
    QByteArray reserved;                             // padded with NUL (or cut) to 128 bytes
};

// The stream-information block.
struct DumpInfoFields
{
    qint64 startTimestamp = 0;
    quint8 audioSourceType = 1;
    bool compressed = false;            // bit 0 of the flags byte; also how addChunk() stores
    quint8 otherFlagBits = 0;           // ORed into the flags byte (bit 0 ignored)
    std::optional<int> length;          // bytes written for the block (cut or NUL-padded); default 10 + extra
    QByteArray extra;                   // bytes after the flags byte
};

// Overrides for one event. Unset fields take the value that matches the real data.
struct DumpEventOverrides
{
    std::optional<qint32> type;         // the event header's type field
    std::optional<qint64> size;         // the event header's size field
    std::optional<qint32> idLength;
    std::optional<qint32> nameLength;
    std::optional<qint32> dataSize;
    quint32 headerGap = 0;              // event header bytes 4 to 7 (not read)
    QByteArray filler;                  // poured, in order, into the fixed header's unread or
                                        // uninterpreted bytes (NUL when short)
    QByteArray trailing;                // bytes appended after the variable part (not counted in size)

    // Chainable setters: DumpBuilder::Overrides().withSize(99).withIdLength(1000)
    DumpEventOverrides withType(qint32 v) const { auto o = *this; o.type = v; return o; }
    DumpEventOverrides withSize(qint64 v) const { auto o = *this; o.size = v; return o; }
    DumpEventOverrides withIdLength(qint32 v) const { auto o = *this; o.idLength = v; return o; }
    DumpEventOverrides withNameLength(qint32 v) const { auto o = *this; o.nameLength = v; return o; }
    DumpEventOverrides withDataSize(qint32 v) const { auto o = *this; o.dataSize = v; return o; }
    DumpEventOverrides withHeaderGap(quint32 v) const { auto o = *this; o.headerGap = v; return o; }
    DumpEventOverrides withFiller(const QByteArray& v) const { auto o = *this; o.filler = v; return o; }
    DumpEventOverrides withTrailing(const QByteArray& v) const { auto o = *this; o.trailing = v; return o; }
};

// Writes meeting dumps byte for byte, for tests: a file header, the stream-information
// block, then chunks of events. Every field has a sound default and can be overridden,
// so damaged files are as easy to make as good ones.
//
//   DumpBuilder b;                                  // version 1.3, audio source 1, not compressed
//   b.info().startTimestamp = 1000;
//   b.addChunk({DumpBuilder::newParticipantEvent(1000, "p1", "Ann"),
//               DumpBuilder::videoFrameEvent(1010, "p1", 1, QImage::Format_RGB32, 64, 48, jpeg)});
//   b.writeTo(path);
class DumpBuilder
{
public:
    using Header = DumpHeaderFields;
    using Info = DumpInfoFields;
    using Overrides = DumpEventOverrides;

    DumpBuilder() = default;

    Header& header() { return m_header; }
    Info& info() { return m_info; }

    // Appends one chunk of the given events, compressed when info().compressed is set.
    DumpBuilder& addChunk(const QList<QByteArray>& events);
    DumpBuilder& addChunk(const QByteArray& eventBytes);
    // Appends one chunk, compressed or not as asked, whatever info().compressed says.
    DumpBuilder& addChunk(const QByteArray& eventBytes, bool compress, std::optional<qint32> chunkSize = {});
    // Appends bytes as they are (a damaged chunk, garbage after the last chunk...).
    DumpBuilder& addRaw(const QByteArray& bytes);

    QByteArray toByteArray() const;
    bool writeTo(const QString& path) const;

    // Pieces, for tests that put files together by hand.
    static QByteArray fileHeader(const Header& header, qint32 realInfoSize);
    static QByteArray infoBlock(const Info& info);
    // chunkSize field + body; the body is qCompress(events) when compress is set.
    static QByteArray chunk(const QByteArray& eventBytes, bool compress, std::optional<qint32> chunkSize = {});
    // The 24-byte event header.
    static QByteArray eventHeader(qint32 type, qint64 timestamp, qint64 size, quint32 gap = 0);
    // Event header + fixed header + variable part; size defaults to variablePart's length.
    static QByteArray event(HeaderType type, qint64 timestamp, const QByteArray& fixedHeader,
                            const QByteArray& variablePart, const Overrides& o = {});

    // One maker per event type. Strings are written as UTF-8.
    static QByteArray videoFrameEvent(qint64 ts, const QString& id, qint32 frameType, qint32 format,
                                      qint32 width, qint32 height, const QByteArray& data,
                                      bool keyFrame = false, const Overrides& o = {});
    // uninterpreted: fixed-header bytes 4 to 31 then 36 to 39 (32 bytes; also settable via filler)
    static QByteArray audioFrameEvent(qint64 ts, qint32 frameType, const QByteArray& data,
                                      const Overrides& o = {});
    static QByteArray screenshareFrameEvent(qint64 ts, qint32 x, qint32 y, qint32 width, qint32 height,
                                            const QByteArray& jpeg, qint32 format = 0,
                                            const Overrides& o = {});
    static QByteArray screenshareUpdateEvent(qint64 ts, qint32 x, qint32 y, qint32 width, qint32 height,
                                             const QByteArray& jpeg, qint32 format = 0,
                                             const Overrides& o = {});
    static QByteArray cursorPosEvent(qint64 ts, qint32 x, qint32 y, const Overrides& o = {});
    static QByteArray cursorPixmapEvent(qint64 ts, qint32 hotX, qint32 hotY, qint32 width, qint32 height,
                                        const QByteArray& png, const Overrides& o = {});
    static QByteArray layoutChangeEvent(qint64 ts, qint32 layout, quint8 stripOnTop = 1,
                                        const Overrides& o = {});
    static QByteArray newParticipantEvent(qint64 ts, const QString& id, const QString& name,
                                          const Overrides& o = {});
    static QByteArray setParticipantPosEvent(qint64 ts, const QString& id, qint32 pos,
                                             const Overrides& o = {});
    static QByteArray deleteParticipantEvent(qint64 ts, const QString& id, const Overrides& o = {});
    static QByteArray setDefaultCameraEvent(qint64 ts, const QString& id, const Overrides& o = {});
    static QByteArray setAudioStatusEvent(qint64 ts, const QString& id, quint8 audioShown, quint8 muted,
                                          const Overrides& o = {});
    static QByteArray setSpeakerIdEvent(qint64 ts, const QString& id, const QString& name,
                                        const Overrides& o = {});
    static QByteArray startAudioEvent(qint64 ts, qint32 value = 0, const Overrides& o = {});
    static QByteArray stopAudioEvent(qint64 ts, qint32 value = 0, const Overrides& o = {});
    static QByteArray resumeEvent(qint64 ts, const Overrides& o = {});
    static QByteArray pauseEvent(qint64 ts, const Overrides& o = {});
    // idLength and format are written as 0 unless overridden (idLength) or given (format).
    static QByteArray screensharingVideoFrameEvent(qint64 ts, qint32 frameType, qint32 width, qint32 height,
                                                   const QByteArray& data, bool keyFrame = false,
                                                   qint32 format = 0, const Overrides& o = {});
    // Any type number (also 1 to 18) with a body taken as it is; size defaults to body length.
    static QByteArray unknownEvent(qint64 ts, qint32 type, const QByteArray& body, const Overrides& o = {});

    // Little-endian helpers.
    static void appendI32(QByteArray& out, qint32 v);
    static void appendU32(QByteArray& out, quint32 v);
    static void appendI64(QByteArray& out, qint64 v);

private:
    Header m_header;
    Info m_info;
    QByteArray m_chunks;
};

// A little-endian stream over the bytes of one or more events, as the reader sees a chunk
// body: readHeader() takes the next 24-byte event header, after which stream() stands at
// that event's fixed header, ready for the reader's event decoding.
//
//   EventStream events(DumpBuilder::cursorPosEvent(0, 3, 4));
//   const EventHeader header = events.readHeader();
//   const Event event = reader.getNextEvent(events.stream(), header.type);
class EventStream
{
public:
    explicit EventStream(const QByteArray& bytes);
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    EventHeader readHeader();
    QDataStream& stream() { return m_stream; }
    qint64 pos() const { return m_buffer.pos(); }

private:
    QByteArray m_bytes;
    QBuffer m_buffer;
    QDataStream m_stream;
};
