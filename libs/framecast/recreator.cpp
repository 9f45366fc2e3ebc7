#include "recreator.h"

#include "consolelog.h"
#include "picturescaling.h"
#include "vp8decoder.h"

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QImageReader>
#include <QMutexLocker>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

namespace {

ConsoleLog& log()
{
    static ConsoleLog l(QStringLiteral("../../../libs/framecast/recreator.cpp"));
    return l;
}

constexpr int kFrameMilliseconds = 50;
// Largest side of a picture made from an event header's width and height, and the most
// bytes it may take: an 8192x8192 picture of 32 bits per pixel. The pixel format comes from
// the file too, and a 64- or 128-bit one would otherwise make a damaged header cost 1 GiB.
constexpr int kMaxPictureSide = 8192;
constexpr qint64 kMaxPictureBytes = qint64(kMaxPictureSide) * kMaxPictureSide * 4;
// JPEG pictures decoded ahead of their events and not applied yet: at most this many, of
// at most this many pixels together. A larger picture is decoded when its event is applied.
constexpr int kMaxPicturesAhead = 64;
constexpr qint64 kMaxPixelsAhead = qint64(32) * 1000 * 1000;
constexpr int kDecodeThreads = 3;
// Deflate cannot expand data by more than this factor; a compressed chunk that declares
// a longer body is damaged.
constexpr qint64 kMaxDeflateRatio = 1032;

// Byte by byte rather than qFromLittleEndian: in sanitizer builds GCC's bounds check takes
// that one's memcpy for a read past the end of an empty array, and warns.
quint32 bigEndianU32(const QByteArray& bytes)
{
    const auto* b = reinterpret_cast<const uchar*>(bytes.constData());
    return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
}

qint32 littleEndianI32(const QByteArray& bytes, int offset)
{
    const auto* b = reinterpret_cast<const uchar*>(bytes.constData()) + offset;
    return qint32(quint32(b[0]) | (quint32(b[1]) << 8) | (quint32(b[2]) << 16) | (quint32(b[3]) << 24));
}

qint64 littleEndianI64(const QByteArray& bytes, int offset)
{
    quint64 v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | uchar(bytes[offset + i]);
    return qint64(v);
}

// The frame of an event `adjusted` milliseconds after the start, truncated toward zero;
// none when it does not fit a frame index.
std::optional<int> frameIndexOf(qint64 adjusted)
{
    const double index = std::trunc(double(adjusted) / double(kFrameMilliseconds));
    if (!(index >= double(std::numeric_limits<int>::min()) && index <= double(std::numeric_limits<int>::max())))
        return std::nullopt;
    return int(index);
}

// Whether the header's width, height and format describe a sane picture.
bool isSanePicture(qint32 width, qint32 height, qint32 format)
{
    if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide
        || format <= int(QImage::Format_Invalid) || format >= int(QImage::NImageFormats))
        return false;
    const int bitsPerPixel = QImage::toPixelFormat(QImage::Format(format)).bitsPerPixel();
    return qint64(width) * height * bitsPerPixel / 8 <= kMaxPictureBytes;
}

// The size a stand-in for the header's size is made at: a camera picture larger than the
// canvas could only ever be drawn reduced, so its stand-in is made reduced too.
QSize standInSize(qint32 width, qint32 height, QSize canvasLimit)
{
    const QSize size(width, height);
    return canvasLimit.isValid() ? PictureScaling::keptSize(size, canvasLimit) : size;
}

// A picture for JPEG data that does not decode: black, of the header's format and of the
// header's size or, for a camera picture larger than the canvas, the largest size it can be
// drawn at; null when the header does not describe a sane picture.
QImage blankPicture(qint32 width, qint32 height, qint32 format, QSize canvasLimit)
{
    if (!isSanePicture(width, height, format))
        return QImage();
    QImage picture(standInSize(width, height, canvasLimit), QImage::Format(format));
    if (picture.isNull())
        return picture;
    switch (picture.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        picture.setColorTable({qRgb(0, 0, 0), qRgb(0, 0, 0)});
        picture.fill(0u);
        break;
    case QImage::Format_Indexed8:
        picture.setColorTable({qRgb(0, 0, 0)});
        picture.fill(0u);
        break;
    default:
        picture.fill(Qt::black);
        break;
    }
    return picture;
}

// The first `dataSize` bytes of `buffer` as JPEG data that waits to be decoded.
WaitingJpeg waitingJpeg(const QByteArray& buffer, qint32 dataSize, qint32 width, qint32 height, qint32 format,
                        QSize canvasLimit)
{
    return WaitingJpeg{QByteArray(buffer.constData(), dataSize), width, height, format, canvasLimit};
}

bool isStandInOf(const QImage& standIn, const WaitingJpeg& jpeg)
{
    return !standIn.isNull() && isSanePicture(jpeg.width, jpeg.height, jpeg.format)
        && standIn.size() == standInSize(jpeg.width, jpeg.height, jpeg.canvasLimit)
        && int(standIn.format()) == jpeg.format;
}

// The record in `data` changed by `change` when it holds waiting JPEG data.
template<typename Record, typename Change>
void changeWaitingRecord(QVariant& data, Change change)
{
    Record record = data.value<Record>();
    if (!record.jpeg)
        return;
    change(record);
    data.setValue(record);
}

// Calls `change` on the record of a picture event whose JPEG data waits; other events stay.
template<typename Change>
void changeWaitingJpeg(Event& event, Change change)
{
    const QMetaType type = event.data.metaType();
    if (type == QMetaType::fromType<VideoFrame>())
        changeWaitingRecord<VideoFrame>(event.data, change);
    else if (type == QMetaType::fromType<ScreenshareFrame>())
        changeWaitingRecord<ScreenshareFrame>(event.data, change);
}

// Whether the speaker view draws a camera picture of `id` that a later one of the same frame
// hides: the speaker view is not painted over whole.
bool speakerViewDraws(Layout layout, const QString& speakerId, const QString& id)
{
    return layout == LayoutSpeaker && id == speakerId;
}

bool isJpegFrameMarker(uchar marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Width times height in the frame header of JPEG data, or 0 when the markers before it do
// not read cleanly.
qint64 jpegFramePixels(const QByteArray& data)
{
    const auto* b = reinterpret_cast<const uchar*>(data.constData());
    const qsizetype size = data.size();
    if (size < 4 || b[0] != 0xFF || b[1] != 0xD8)
        return 0;
    qsizetype pos = 2;
    while (pos + 4 <= size && b[pos] == 0xFF) {
        const uchar marker = b[pos + 1];
        if (marker == 0xFF) {   // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA)
            return 0;
        const int length = (b[pos + 2] << 8) | b[pos + 3];
        if (isJpegFrameMarker(marker)) {
            if (length < 7 || pos + 9 > size)
                return 0;
            const int height = (b[pos + 5] << 8) | b[pos + 6];
            const int width = (b[pos + 7] << 8) | b[pos + 8];
            return qint64(width) * height;
        }
        if (length < 2)
            return 0;
        pos += 2 + length;
    }
    return 0;
}

// The picture of JPEG data, null when it does not decode. A picture larger than a valid
// `canvasLimit` is decoded reduced, to the largest size it can be drawn at: libjpeg then
// decodes at a fraction of the size, and the picture never takes more memory than the
// canvas. Data too large for Qt's allocation limit is refused as it always was.
QImage decodedJpeg(const QByteArray& data, QSize canvasLimit)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "JPEG");
    const QSize size = reader.size();
    const qint64 limitBytes = qint64(QImageReader::allocationLimit()) * 1024 * 1024;
    if (canvasLimit.isValid() && size.isValid() && PictureScaling::exceeds(size, canvasLimit)
        && (limitBytes == 0 || qint64(size.width()) * size.height() * 4 <= limitBytes))
        reader.setScaledSize(PictureScaling::keptSize(size, canvasLimit));
    QImage picture;
    if (!reader.read(&picture))
        return QImage();
    return picture;
}

} // namespace

// Loop state of one dump.
struct Recreator::ReadState
{
    qint64 base = 0;          // stored bytes of the chunks done so far
    qint64 pauseStart = 0;
    bool pauseOpen = false;   // a pause mark has not been closed by a resume mark yet
    qint64 pauseOffset = 0;   // paused milliseconds so far
};

QSharedPointer<Recreator> Recreator::Create(const QString& dumpPath, const RecreateOptions& options)
{
    QSharedPointer<Recreator> recreator(new Recreator(dumpPath, options));
    recreator->setObjectName(QStringLiteral("Recreator thread"));
    return recreator;
}

// The pictures (canvas, shared screen) are made by initImages when reading starts.
Recreator::Recreator(const QString& dumpPath, const RecreateOptions& options)
    : dumpPath(dumpPath)
    , drawTimestamp(options.drawTimestamp)
{
    registerDumpEventTypes();
    decodePool.setObjectName(QStringLiteral("JPEG decoding"));
    decodePool.setMaxThreadCount(kDecodeThreads);
}

Recreator::~Recreator()
{
    // Destroying a running thread aborts the program; the owner should only release a
    // finished reader, but if it does not, stop the reader first.
    if (isRunning()) {
        cancel();
        wait();
    }
}

int Recreator::getHeaderSize(HeaderType type) const
{
    return fixedHeaderSize(type);
}

void Recreator::run()
{
    recreate();
}

void Recreator::recreate()
{
    QFile file(dumpPath);
    if (!file.open(QIODevice::ReadOnly)) {
        emit error(tr("Could not open file ") + dumpPath);
        return;
    }
    const qint64 fileSize = file.size();
    if (fileSize == 0) {
        emit error(tr("Dump file is empty"));
        return;
    }

    bool compressed = false;
    if (!readDumpHeader(file, compressed))
        return;

    initImages();
    if (!readChunks(file, compressed))
        return;

    if (isInterruptionRequested())
        return;
    processQueuedEvents();
    addFrameToVideo(m_surface, lastFrameIndex, 1);
}

// From the first chunk to the end of the file: every event is decoded and handed to
// queueEvent. False when reading ended early, on damage (reported) or a cancel.
bool Recreator::readChunks(QIODevice& file, bool compressed)
{
    const qint64 fileSize = file.size();
    ReadState state;
    do {
        if (shouldStop())
            return false;
        qint32 chunkSize = 0;
        QByteArray body;
        if (!readChunkBody(file, compressed, chunkSize, body))
            return false;
        if (!readChunkEvents(body, chunkSize, state, fileSize))
            return false;
    } while (!file.atEnd());
    return true;
}

bool Recreator::readDumpHeader(QIODevice& file, bool& compressed)
{
    const QByteArray header = file.read(kDumpFileHeaderSize);
    if (header.size() < kDumpFileHeaderSize) {
        reportCorrupted(98, QStringLiteral("dump header is incomplete (%1 bytes)").arg(header.size()));
        return false;
    }
    const qint32 infoSize = littleEndianI32(header, 12);
    // Never ask for more than the file still holds.
    const qint64 left = file.size() - file.pos();
    const bool sane = infoSize >= kInfoBlockMinimumSize && infoSize <= left;
    const QByteArray info = sane ? file.read(infoSize) : QByteArray();
    noteBuffer(info.size());
    if (!sane || info.size() != infoSize) {
        reportCorrupted(104, QStringLiteral("info block size out of range (%1)").arg(infoSize));
        return false;
    }
    startTimestamp = littleEndianI64(info, 0);
    compressed = infoSize > kInfoBlockMinimumSize && (uchar(info[9]) & kInfoFlagCompressed);
    return true;
}

bool Recreator::readChunkBody(QIODevice& file, bool compressed, qint32& chunkSize, QByteArray& body)
{
    QDataStream in(&file);
    in.setByteOrder(QDataStream::LittleEndian);
    chunkSize = 0;
    in >> chunkSize;   // a short read gives 0
    if (chunkSize <= 0) {
        log().located(111, QStringLiteral("chunk_size <= 0 (%1)").arg(chunkSize));
        emit error(tr("Dump file is corrupted!"));
        return false;
    }

    // Never ask for more than the file still holds.
    const qint64 left = qMax<qint64>(0, file.size() - file.pos());
    const QByteArray stored = file.read(qMin<qint64>(chunkSize, left));
    noteBuffer(stored.size());
    if (stored.size() != chunkSize) {   // chunkSize > 0 here
        log().located(119, QStringLiteral("returned num of bytes (%1) from reading raw data does not match expected size(%2)")
                               .arg(stored.size())
                               .arg(chunkSize));
        emit error(tr("Dump file is corrupted!"));
        return false;
    }

    if (!compressed) {
        body = stored;
        return true;
    }

    if (stored.size() >= 4) {
        const qint64 declared = bigEndianU32(stored);
        if (declared > (stored.size() - 4) * kMaxDeflateRatio) {
            reportCorrupted(124, QStringLiteral("declared uncompressed size (%1) does not fit a chunk of %2 bytes")
                                     .arg(declared)
                                     .arg(chunkSize));
            return false;
        }
        noteBuffer(declared);
    }
    body = qUncompress(stored);
    noteBuffer(body.size());
    if (body.size() <= 0) {
        log().located(128, QStringLiteral("uncompressed data size is <= 0"));
        emit error(tr("Dump file is corrupted!"));
        return false;
    }
    return true;
}

bool Recreator::readChunkEvents(const QByteArray& body, qint32 chunkSize, ReadState& state, qint64 fileSize)
{
    QBuffer buffer;
    buffer.setData(body);
    buffer.open(QIODevice::ReadOnly | QIODevice::Unbuffered);   // in memory already
    QDataStream stream(&buffer);
    stream.setByteOrder(QDataStream::LittleEndian);

    const qint64 bodySize = body.size();
    const double ratio = double(chunkSize) / double(bodySize);
    qint64 position = 0;

    while (position < bodySize) {
        if (shouldStop())
            return false;

        // The event header and the type's fixed header must lie inside the chunk.
        const qint64 left = bodySize - position;
        const EventHeader header = left >= kEventHeaderSize ? readEventHeader(stream) : EventHeader();
        const HeaderType type = header.type;
        const qint64 timestamp = header.timestamp;
        const qint64 size = header.size;
        const int fixedSize = getHeaderSize(type);
        const qint64 room = left - kEventHeaderSize - fixedSize;
        if (room < 0) {
            reportCorrupted(141, QStringLiteral("event header runs past the end of the chunk (%1 bytes left)").arg(left));
            return false;
        }
        if (size < 0 || size > room) {
            reportCorrupted(147, QStringLiteral("event size out of range (%1)").arg(size));
            return false;
        }
        const qint64 end = position + kEventHeaderSize + fixedSize + size;

        if (type == HeaderType::Pause || type == HeaderType::Resume) {
            handlePauseMark(type, timestamp, state);
        } else {
            currentEventEnd = end;
            const Event event = readEvent(stream, type);
            currentEventEnd = -1;
            if (eventDamaged) {
                reportCorrupted(153, QStringLiteral("event length out of range (%1)").arg(damagedLength));
                return false;
            }

            reportProgress(end, ratio, state.base, fileSize);
            if (!queueEvent(event, timestamp, state.pauseOffset))
                return false;
        }

        // Whatever was decoded, the next event starts where this one ends.
        buffer.seek(end);
        position = end;
    }

    state.base = qint64(ratio * double(position) + double(state.base));
    return true;
}

bool Recreator::queueEvent(const Event& event, qint64 timestamp, qint64 pauseOffset)
{
    qint64 origin = 0;
    qint64 adjusted = 0;
    std::optional<int> frameIndex;
    if (!__builtin_add_overflow(startTimestamp, pauseOffset, &origin)
        && !__builtin_sub_overflow(timestamp, origin, &adjusted))
        frameIndex = frameIndexOf(adjusted);

    if (!frameIndex || *frameIndex < lastFrameIndex) {
        log().info(QStringLiteral("Skipping event that's out of time") + QString::number(int(event.type)));
        return true;
    }
    if (*frameIndex > lastFrameIndex) {
        closeFrame(*frameIndex);
        if (isInterruptionRequested())
            return false;
    }
    if (event.type != HeaderType::None) {
        noteJoiningId(event);
        QList<Event>& queued = eventQueue[adjusted];
        queued.append(withDecodingStarted(event));
        letGoOfHiddenPictures({adjusted, queued.size() - 1});
    } else
        log().info(QStringLiteral("Unknown event type. Skipping it..."));
    return true;
}

void Recreator::handlePauseMark(HeaderType type, qint64 timestamp, ReadState& state)
{
    if (type == HeaderType::Pause) {
        state.pauseStart = timestamp;
        state.pauseOpen = true;
        return;
    }
    if (!state.pauseOpen) {
        log().info(QStringLiteral("Resume mark without a pause mark. Ignoring it..."));
        return;
    }
    qint64 length = 0;
    if (__builtin_sub_overflow(timestamp, state.pauseStart, &length) || length < 0) {
        log().info(QStringLiteral("Resume mark without a pause mark. Ignoring it..."));
        return;
    }
    state.pauseOpen = false;
    // Every pause leaves the timeline: the lengths add up.
    if (__builtin_add_overflow(state.pauseOffset, length, &state.pauseOffset))
        state.pauseOffset = std::numeric_limits<qint64>::max();
}

void Recreator::reportProgress(qint64 end, double ratio, qint64 base, qint64 fileSize)
{
    const double percent = std::floor((double(end) * ratio + double(base)) / double(fileSize) * 100.0);
    if (percent > lastProgress) {
        lastProgress = percent;
        emit progressChanged(percent);
    }
}

void Recreator::closeFrame(int frameIndex)
{
    processQueuedEvents();
    addFrameToVideo(m_surface, lastFrameIndex, 1);
    const qint64 gap = qint64(frameIndex) - lastFrameIndex - 1;
    // A reader released from a full consumer after a cancel hands nothing more over.
    if (gap > 0 && !isInterruptionRequested())
        addFrameToVideo(m_surface, lastFrameIndex + 1, int(gap));
    lastFrameIndex = frameIndex;
}

bool Recreator::shouldStop()
{
    if (isInterruptionRequested())
        return true;
    pauseIfNeeded();
    return isInterruptionRequested();
}

void Recreator::reportCorrupted(int line, const QString& message)
{
    log().located(line, message);
    emit error(tr("Dump file is corrupted!"));
}

void Recreator::noteBuffer(qint64 size)
{
    largestBuffer = qMax(largestBuffer, size);
}

// Takes `length` bytes of the event being decoded; false (and the event marked damaged)
// when the length is negative or more than the event still holds.
bool Recreator::claimBytes(QDataStream& stream, qint64 length)
{
    QIODevice* device = stream.device();
    const qint64 limit = currentEventEnd >= 0 ? currentEventEnd : device->size();
    const qint64 left = limit - device->pos();
    if (length < 0 || length > left)
        return markDamaged(length);
    return true;
}

// Notes that the event being decoded asked for `length` bytes it does not hold; false.
bool Recreator::markDamaged(qint64 length)
{
    eventDamaged = true;
    damagedLength = length;
    return false;
}

bool Recreator::readExactly(QDataStream& stream, char* target, qint64 length)
{
    if (!claimBytes(stream, length))
        return false;
    if (length > 0 && stream.readRawData(target, int(length)) != length)
        return markDamaged(length);
    return true;
}

QString Recreator::getQString(QDataStream& stream, int length)
{
    if (length <= 0 || !readIntoBuffer(stream, length))
        return QString();
    return QString::fromUtf8(readBuffer.constData(), length);
}

// Reads `length` bytes of the event into the start of readBuffer, which grows to the
// largest length asked so far and never shrinks.
bool Recreator::readIntoBuffer(QDataStream& stream, qint64 length)
{
    if (!claimBytes(stream, length))
        return false;
    if (readBuffer.size() < length) {
        readBuffer.resize(length);
        noteBuffer(readBuffer.size());
    }
    return readExactly(stream, readBuffer.data(), length);
}

Event Recreator::getNextEvent(QDataStream& stream, HeaderType type)
{
    return withPictureDecoded(readEvent(stream, type));
}

// The event's JPEG picture or cursor picture decoded; other events as they are.
Event Recreator::withPictureDecoded(Event event)
{
    changeWaitingJpeg(event, [this](auto& record) {
        record.image = jpegPicture(*record.jpeg);
        record.jpeg.reset();
    });
    if (event.type == HeaderType::CursorPixmap && event.data.metaType() == QMetaType::fromType<CursorPixmap>()) {
        CursorPixmap& record = *static_cast<CursorPixmap*>(event.data.data());
        if (!record.png.isEmpty() && !record.pixmap.loadFromData(record.png, "PNG"))
            record.pixmap = QPixmap();
        record.png.clear();
    }
    return event;
}

// The event with the picture that was decoded ahead for it; other events as they are.
Event Recreator::withDecodedAheadPicture(Event event)
{
    changeWaitingJpeg(event, [this](auto& record) {
        if (!record.jpeg->decodedAhead.valid())
            return;
        record.image = jpegPicture(*record.jpeg);
        record.jpeg.reset();
    });
    return event;
}

// The event with the decoding of its JPEG picture started ahead where the bounds allow; a
// camera that nobody can see is not decoded ahead.
Event Recreator::withDecodingStarted(Event event)
{
    if (event.type == HeaderType::VideoFrame && !mayShowCamera(event.data.value<VideoFrame>().id))
        return event;
    changeWaitingJpeg(event, [this](auto& record) { startDecodingAhead(*record.jpeg); });
    return event;
}

// Starts decoding the data on the pool while the pictures ahead stay within their bounds,
// counted by the larger of the header's size and the data's own; otherwise the data is
// decoded when its event is applied.
void Recreator::startDecodingAhead(WaitingJpeg& jpeg)
{
    const qint64 framePixels = jpegFramePixels(jpeg.data);
    const qint64 pixels = qMax(qint64(jpeg.width) * jpeg.height, framePixels);
    if (framePixels <= 0 || picturesAhead >= kMaxPicturesAhead || pixels > kMaxPixelsAhead - pixelsAhead)
        return;
    auto result = std::make_shared<std::promise<QImage>>();
    jpeg.decodedAhead = result->get_future().share();
    jpeg.pixelsAhead = pixels;
    ++picturesAhead;
    pixelsAhead += pixels;
    decodePool.start([result, data = jpeg.data, limit = jpeg.canvasLimit] {
        result->set_value(decodedJpeg(data, limit));
    });
}

// The picture decoded ahead, once its decoding has finished; frees its place in the bounds.
QImage Recreator::takeDecodedAhead(const WaitingJpeg& jpeg)
{
    QImage picture = jpeg.decodedAhead.get();
    --picturesAhead;
    pixelsAhead -= jpeg.pixelsAhead;
    return picture;
}

// The decoded picture, or for data that does not decode a black stand-in of the header's
// format and size, reduced like a decoded picture (null when the header does not describe a
// sane picture). Stand-ins of one size and format share one picture, so damaged events cost
// its memory once.
QImage Recreator::jpegPicture(const WaitingJpeg& jpeg)
{
    QImage decoded = jpeg.decodedAhead.valid() ? takeDecodedAhead(jpeg) : decodedJpeg(jpeg.data, jpeg.canvasLimit);
    if (!decoded.isNull())
        return decoded;
    if (!isStandInOf(standIn, jpeg))
        standIn = blankPicture(jpeg.width, jpeg.height, jpeg.format, jpeg.canvasLimit);
    return standIn;
}

Event Recreator::readEvent(QDataStream& stream, HeaderType type)
{
    eventDamaged = false;
    // Unknown types, and the pause and resume marks, have no fixed header and no record.
    const int fixedSize = getHeaderSize(type);
    if (fixedSize == 0)
        return {};

    QByteArray fixed(fixedSize, Qt::Uninitialized);
    if (!readExactly(stream, fixed.data(), fixedSize))
        return {};
    auto i32 = [&fixed](int offset) { return littleEndianI32(fixed, offset); };
    auto u8 = [&fixed](int offset) { return quint8(fixed[offset]); };

    switch (type) {
    case HeaderType::VideoFrame:
        return decodeVideoFrame(stream, fixed);
    case HeaderType::AudioFrame: {
        AudioFrame record;
        record.frameType = i32(0);
        std::copy(fixed.constBegin() + 4, fixed.constBegin() + 32, record.carried1.begin());
        record.dataSize = i32(32);
        std::copy(fixed.constBegin() + 36, fixed.constBegin() + 40, record.carried2.begin());
        if (!readIntoArray(stream, record.dataSize, record.data))
            return {};
        return {type, QVariant::fromValue(record)};
    }
    case HeaderType::ScreenshareFrame:
    case HeaderType::ScreenshareUpdate: {
        ScreenshareFrame record{i32(0), i32(4), i32(8), i32(12), i32(16), i32(20), {}, {}};
        if (!readIntoBuffer(stream, record.dataSize))
            return {};
        // The shared screen keeps its sender's resolution: partial updates paint into it.
        record.jpeg = waitingJpeg(readBuffer, record.dataSize, record.width, record.height, record.format, QSize());
        return {type, QVariant::fromValue(record)};
    }
    case HeaderType::CursorPos:
        return {type, QVariant::fromValue(CursorPosHeader{i32(0), i32(4)})};
    case HeaderType::CursorPixmap: {
        CursorPixmap record{i32(0), i32(4), i32(8), i32(12), i32(16), {}, {}};
        QByteArray png;
        if (!readIntoArray(stream, record.dataSize, png))
            return {};
        // Decoded when the event is applied: pictures that wait in a frame cost their bytes.
        record.png = png;
        return {type, QVariant::fromValue(record)};
    }
    case HeaderType::LayoutChange:
        return {type, QVariant::fromValue(LayoutChangeHeader{i32(0), u8(4), {u8(5), u8(6), u8(7)}})};
    case HeaderType::NewParticipant:
    case HeaderType::SetSpeakerId: {
        QString id, name;
        if (!readIdOrName(stream, i32(0), id) || !readIdOrName(stream, i32(4), name))
            return {};
        if (type == HeaderType::NewParticipant)
            return {type, QVariant::fromValue(NewParticipant{id, name})};
        return {type, QVariant::fromValue(SetSpeakerId{id, name})};
    }
    case HeaderType::SetParticipantPos: {
        SetParticipantPos record;
        record.pos = i32(4);
        if (!readIdOrName(stream, i32(0), record.id))
            return {};
        return {type, QVariant::fromValue(record)};
    }
    case HeaderType::DeleteParticipant:
    case HeaderType::SetDefaultCamera: {
        QString id;
        if (!readIdOrName(stream, i32(0), id))
            return {};
        if (type == HeaderType::DeleteParticipant)
            return {type, QVariant::fromValue(DeleteParticipant{id})};
        return {type, QVariant::fromValue(SetDefaultCamera{id})};
    }
    case HeaderType::SetAudioStatus: {
        SetAudioStatus record;
        record.audioShown = u8(4) != 0;
        record.muted = u8(5) != 0;
        if (!readIdOrName(stream, i32(0), record.id))
            return {};
        return {type, QVariant::fromValue(record)};
    }
    case HeaderType::StartAudio:
        return {type, QVariant::fromValue(StartAudioHeader{i32(0)})};
    case HeaderType::StopAudio:
        return {type, QVariant::fromValue(StopAudioHeader{i32(0)})};
    case HeaderType::ScreensharingVideoFrame:
        return decodeScreensharingVideoFrame(stream, fixed);
    default:
        return {};
    }
}

// Type 1: a participant's camera picture, JPEG or VP8.
Event Recreator::decodeVideoFrame(QDataStream& stream, const QByteArray& fixed)
{
    const qint32 idLength = littleEndianI32(fixed, 0), frameType = littleEndianI32(fixed, 4);
    const qint32 format = littleEndianI32(fixed, 8), width = littleEndianI32(fixed, 12);
    const qint32 height = littleEndianI32(fixed, 16), dataSize = littleEndianI32(fixed, 20);
    const bool keyFrame = fixed[24] != 0;
    VideoFrame record;
    if (!readIdOrName(stream, idLength, record.id) || !readIntoBuffer(stream, dataSize))
        return {};
    if (frameType == 2) {
        // Every camera's stream is kept from its last key frame on. A camera shown now is
        // decoded as it is read; the others when a picture of theirs is applied.
        const QString skipped = QStringLiteral("Skipped a VP8 frame for ");
        const QSize size(width, height);
        record.heldVp8Frame = vp8Streams.hold(record.id, size, keyFrame, readBuffer.constData(), dataSize);
        if (vp8Streams.isShown(record.id) && record.heldVp8Frame != 0)
            record.image = keptVp8Picture(record.id, record.heldVp8Frame);
        else if (vp8Streams.isShown(record.id))
            record.image = decodeVp8(record.id, size, keyFrame, dataSize, skipped, kCanvasSize);
        else if (record.heldVp8Frame == 0)
            log().info(skipped + record.id);
    } else if (frameType == 1) {
        record.jpeg = waitingJpeg(readBuffer, dataSize, width, height, format, kCanvasSize);
    } else {
        log().located(819, tr("Unsupported video frame type") + QString::number(frameType));
    }
    return {HeaderType::VideoFrame, QVariant::fromValue(record)};
}

// Type 18: the shared screen as VP8 video; its id length and format are not read.
Event Recreator::decodeScreensharingVideoFrame(QDataStream& stream, const QByteArray& fixed)
{
    const qint32 frameType = littleEndianI32(fixed, 4), width = littleEndianI32(fixed, 12);
    const qint32 height = littleEndianI32(fixed, 16), dataSize = littleEndianI32(fixed, 20);
    const bool keyFrame = fixed[24] != 0;
    if (!readIntoBuffer(stream, dataSize))
        return {};
    ScreensharingVideoFrame record;
    if (frameType == 2) {
        // The shared screen keeps its sender's resolution: partial updates paint into it.
        record.image = decodeVp8(QStringLiteral("screensharingDecoder"), QSize(width, height), keyFrame, dataSize,
                                 QStringLiteral("Screensharing: Skipped a VP8 frame for "), QSize());
    } else {
        log().located(853, tr("Screensharing: Unsupported video frame type") + QString::number(frameType));
    }
    return {HeaderType::ScreensharingVideoFrame, QVariant::fromValue(record)};
}

// An id or name: a negative or oversized length is damage, not an empty string.
bool Recreator::readIdOrName(QDataStream& stream, qint32 length, QString& out)
{
    if (length < 0)
        return markDamaged(length);
    out = getQString(stream, length);
    return !eventDamaged;
}

// Reads `length` bytes of the event into an array of their own.
bool Recreator::readIntoArray(QDataStream& stream, qint32 length, QByteArray& out)
{
    if (!claimBytes(stream, length))
        return false;
    out.resize(length);
    noteBuffer(length);
    return readExactly(stream, out.data(), length);
}

QImage Recreator::decodeVp8(const QString& key, const QSize& size, bool keyFrame, qint32 dataSize,
                            const QString& skipPrefix, QSize canvasLimit)
{
    const QSharedPointer<VP8Decoder> decoder = getDecoder(key, size, keyFrame);
    if (!decoder) {
        log().info(skipPrefix + key);
        return QImage();
    }
    decoder->setCanvasLimit(canvasLimit);
    QImage picture = decoder->decodeVP8Frame(readBuffer.constData(), uint(dataSize));
    if (decoder->lastFrameFailed())
        emit error(QString());
    return picture;
}

QSharedPointer<VP8Decoder> Recreator::getDecoder(const QString& key, const QSize& size, bool keyFrame)
{
    int initResult = 0;
    QSharedPointer<VP8Decoder> decoder = vp8Streams.decoder(key, size, keyFrame, initResult);
    if (initResult != 0) {
        log().located(295, tr("Error init VP8 decoder ") + QString::number(initResult));
        emit error(QString());
    }
    return decoder;
}

bool Recreator::showsCamera(const QString& id) const
{
    return participants.contains(id) || (specialSpeaker && specialSpeaker->id == id);
}

bool Recreator::mayShowCamera(const QString& id) const
{
    return showsCamera(id) || joiningIds.contains(id);
}

void Recreator::settleVp8Streams()
{
    QSet<QString> ids;
    for (auto it = participants.cbegin(); it != participants.cend(); ++it)
        ids.insert(it.key());
    if (specialSpeaker)
        ids.insert(specialSpeaker->id);
    vp8Streams.settle(ids);
}

// Pictures decoded ahead go into their queued events first and stay there until the whole
// frame is applied, as pictures decoded while reading always did: a picture still shared
// with the queue is copied before anything paints on it, and Qt's painting of a copy may
// differ from painting in place by a step of one in single pixels. Pictures too large to be
// decoded ahead are decoded one at a time as their events are applied, and released then.
// A camera picture that is dropped, or hidden by a later one of the same frame, is not
// decoded at all.
void Recreator::processQueuedEvents()
{
    for (QList<Event>& events : eventQueue) {
        for (Event& queued : events)
            queued = withDecodedAheadPicture(std::move(queued));
    }
    const QSet<const Event*> hidden = hiddenCameraPictures();
    vp8Streams.expect(expectedVp8Pictures(hidden));
    for (auto it = eventQueue.cbegin(); it != eventQueue.cend(); ++it) {
        for (const Event& queued : it.value()) {
            const bool isHidden = hidden.contains(&queued);
            const bool needed = isPictureNeeded(queued, isHidden);
            const Event event = needed ? withKeptVp8Picture(withPictureDecoded(queued)) : withoutWaitingPicture(queued);
            if (eventObserver)
                eventObserver(event, it.key(), lastFrameIndex);
            if (needed || !isHidden)
                processEvent(event, it.key());
            else
                applyHiddenVideoFrame(event.data.value<VideoFrame>());
        }
    }
    eventQueue.clear();
    hiddenPictures.clear();
    joiningIds.clear();
    settleVp8Streams();
}

// Camera pictures of the open frame that a later picture (or camera-off) of the same id
// replaces before anything else can show them: between the two come only events that draw
// nothing of that tile's picture and move no tile (other cameras, the screen share, the
// cursor, audio), and the later one paints over the whole tile.
QSet<const Event*> Recreator::hiddenCameraPictures() const
{
    QSet<const Event*> hidden;
    QSet<QString> replacedLater;
    for (auto it = eventQueue.cend(); it != eventQueue.cbegin();) {
        --it;
        const QList<Event>& events = it.value();
        for (auto e = events.crbegin(); e != events.crend(); ++e) {
            switch (e->type) {
            case HeaderType::VideoFrame: {
                const QString id = e->data.value<VideoFrame>().id;
                if (replacedLater.contains(id))
                    hidden.insert(&*e);
                replacedLater.insert(id);
                break;
            }
            case HeaderType::SetDefaultCamera:
                replacedLater.insert(e->data.value<SetDefaultCamera>().id);
                break;
            default:
                if (HiddenPictures::changesTiles(e->type))
                    replacedLater.clear();
                break;
            }
        }
    }
    return hidden;
}

// The kept VP8 pictures of the open frame that its events may apply: those not decoded yet of
// cameras that show or may show, unless a later picture hides them where the speaker view does
// not draw them (the layout and the speaker followed through the frame as its events set them).
// Of a hidden picture that the speaker view draws only the size matters: the later one paints
// over it.
QList<Vp8Streams::Expected> Recreator::expectedVp8Pictures(const QSet<const Event*>& hidden) const
{
    QList<Vp8Streams::Expected> expected;
    Layout layoutThen = layout;
    QString speakerThen = speakerId;
    for (const QList<Event>& events : eventQueue) {
        for (const Event& queued : events) {
            if (queued.type == HeaderType::LayoutChange && queued.data.metaType() == QMetaType::fromType<LayoutChangeHeader>())
                layoutThen = static_cast<Layout>(queued.data.value<LayoutChangeHeader>().layout);
            else if (queued.type == HeaderType::SetSpeakerId && queued.data.metaType() == QMetaType::fromType<SetSpeakerId>())
                speakerThen = queued.data.value<SetSpeakerId>().id;
            if (queued.type != HeaderType::VideoFrame || queued.data.metaType() != QMetaType::fromType<VideoFrame>())
                continue;
            const VideoFrame record = queued.data.value<VideoFrame>();
            const bool isHidden = hidden.contains(&queued);
            if (isHidden && !speakerViewDraws(layoutThen, speakerThen, record.id))
                continue;
            if (record.heldVp8Frame != 0 && record.image.isNull() && mayShowCamera(record.id))
                expected.append({record.id, record.heldVp8Frame, isHidden});
        }
    }
    return expected;
}

// Whether the event's camera picture must be decoded now: not when it is dropped, nor when
// a later one hides it, unless it goes into the speaker view.
bool Recreator::isPictureNeeded(const Event& event, bool hidden) const
{
    if (event.type != HeaderType::VideoFrame || event.data.metaType() != QMetaType::fromType<VideoFrame>())
        return true;
    const QString id = event.data.value<VideoFrame>().id;
    if (!showsCamera(id))
        return false;
    return !hidden || speakerViewDraws(layout, speakerId, id);
}

// The event just queued at `place` may show a picture of the open frame to be hidden: a VP8
// picture decoded as it was read lets go of its pixels then. Should the picture be drawn all
// the same (an event read later comes between the two, or it goes into the speaker view), a
// stand-in of its size is, which the later picture paints over.
void Recreator::letGoOfHiddenPictures(HiddenPictures::Place place)
{
    const Event& event = eventQueue[place.key][place.index];
    if (event.type == HeaderType::ScreensharingVideoFrame || event.type == HeaderType::ScreenshareFrame) {
        const std::optional<HiddenPictures::Place> hidden = hiddenPictures.sharePictureQueued(place);
        Event* replaced = hidden ? &eventQueue[hidden->key][hidden->index] : nullptr;
        if (replaced && replaced->data.metaType() == QMetaType::fromType<ScreensharingVideoFrame>())
            replaced->data = QVariant::fromValue(ScreensharingVideoFrame{});
        return;
    }
    if (HiddenPictures::changesTiles(event.type)) {
        hiddenPictures.tilesChangeQueued(place.key);
        return;
    }
    if (event.type != HeaderType::VideoFrame || event.data.metaType() != QMetaType::fromType<VideoFrame>())
        return;
    const QString id = event.data.value<VideoFrame>().id;
    for (const HiddenPictures::Place& hidden : hiddenPictures.pictureQueued(id, place)) {
        Event& queued = eventQueue[hidden.key][hidden.index];
        VideoFrame record = queued.data.value<VideoFrame>();
        if (record.image.isNull() || record.jpeg)
            continue;
        record.letGoSize = record.image.size();
        record.image = QImage();
        record.heldVp8Frame = 0;
        queued.data = QVariant::fromValue(record);
    }
}

// The event without its waiting JPEG data: the picture stays null.
Event Recreator::withoutWaitingPicture(Event event)
{
    changeWaitingJpeg(event, [](auto& record) { record.jpeg.reset(); });
    return event;
}

void Recreator::noteJoiningId(const Event& event)
{
    if (event.type == HeaderType::NewParticipant && event.data.metaType() == QMetaType::fromType<NewParticipant>())
        joiningIds.insert(event.data.value<NewParticipant>().id);
    else if (event.type == HeaderType::SetSpeakerId && event.data.metaType() == QMetaType::fromType<SetSpeakerId>())
        joiningIds.insert(event.data.value<SetSpeakerId>().id);
}

// The picture of a camera's kept frame; its decoder takes the kept frames it has not taken.
QImage Recreator::keptVp8Picture(const QString& id, quint64 number)
{
    const Vp8Streams::Picture picture = vp8Streams.pictureOf(id, number, kCanvasSize);
    if (picture.initResult != 0) {
        log().located(295, tr("Error init VP8 decoder ") + QString::number(picture.initResult));
        emit error(QString());
    }
    for (int i = 0; i < picture.failedFrames; ++i)
        emit error(QString());
    if (!picture.kept)
        log().info(QStringLiteral("Skipped a VP8 frame for ") + id);
    return picture.standInSize.isValid() ? letGoStandIn(picture.standInSize) : picture.image;
}

// A camera event applied with its kept VP8 frame not decoded yet gets that frame's picture; one
// whose picture was let go of gets a stand-in of its size.
Event Recreator::withKeptVp8Picture(Event event)
{
    if (event.type != HeaderType::VideoFrame || event.data.metaType() != QMetaType::fromType<VideoFrame>())
        return event;
    VideoFrame record = event.data.value<VideoFrame>();
    if (!record.image.isNull() || (record.heldVp8Frame == 0 && record.letGoSize.isEmpty()))
        return event;
    if (record.heldVp8Frame != 0)
        record.image = keptVp8Picture(record.id, record.heldVp8Frame);
    else
        record.image = letGoStandIn(record.letGoSize);
    event.data = QVariant::fromValue(record);
    return event;
}

// An opaque picture of `size`, in the format of decoded VP8 pictures, shared by the pictures
// let go of that are of one size.
QImage Recreator::letGoStandIn(QSize size)
{
    if (letGoPicture.size() != size) {
        letGoPicture = QImage(size, QImage::Format_ARGB32);
        letGoPicture.fill(Qt::black);
    }
    return letGoPicture;
}

void Recreator::addFrameToVideo(QImage& image, qint64 frameIndex, int repeatTimes)
{
    if (firstFramePending) {
        firstFramePending = false;
        firstFrameIndex = frameIndex;
    }
    emitFrameRun(image, frameIndex, repeatTimes);
}

void Recreator::pauseIfNeeded()
{
    QMutexLocker lock(&pauseMutex);
    if (paused) {
        heldAtPausePoint = true;
        pauseCondition.wait(&pauseMutex);
        heldAtPausePoint = false;
    }
}

bool Recreator::isHeldAtPausePoint() const
{
    QMutexLocker lock(&pauseMutex);
    return heldAtPausePoint;
}

double Recreator::progress() const
{
    return lastProgress;
}

void Recreator::pause()
{
    QMutexLocker lock(&pauseMutex);
    paused = true;
}

void Recreator::resume()
{
    QMutexLocker lock(&pauseMutex);
    paused = false;
    pauseCondition.wakeAll();
}

void Recreator::cancel()
{
    requestInterruption();
    QMutexLocker lock(&pauseMutex);
    if (paused) {
        paused = false;
        pauseCondition.wakeAll();
    }
}
