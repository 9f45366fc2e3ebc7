#pragma once

#include <QtGlobal>

// Layout of a meeting dump file ("rec*.kzmeet"): a 152-byte file header, the
// stream-information block of `infoSize` bytes, then chunks of events. Every integer
// is little-endian; the only big-endian number is the length prefix inside a
// compressed chunk (Qt's qCompress form).

constexpr int kDumpFileHeaderSize = 152;
constexpr int kEventHeaderSize = 24;
constexpr int kDumpMagicSize = 8;
constexpr char kDumpMagicText[] = "kzmeet";
constexpr quint32 kDumpMarker = 0xDEADBEEF;
constexpr int kInfoBlockMinimumSize = 9;   // startTimestamp and audioSourceType
constexpr quint8 kInfoFlagCompressed = 0x01;

// The dump format version this converter implements.
constexpr qint32 kConverterVersionMajor = 1;
constexpr qint32 kConverterVersionMinor = 3;

struct DumpFileHeader
{
    char magic[kDumpMagicSize] = {};   // "kzmeet" followed by NUL bytes
    quint32 marker = 0;
    qint32 infoSize = 0;
    qint32 versionMajor = 0;
    qint32 versionMinor = 0;
    // 128 reserved bytes follow, not read.
};

struct DumpInfoBlock
{
    qint64 startTimestamp = 0;
    quint8 audioSourceType = 0;   // 1 or 2
    quint8 flags = 0;             // bit 0: every chunk is compressed
};

// The event type of a dump record. Values outside 1 to 18 occur in damaged or newer
// dumps; they are carried as they are and skipped by the reader.
enum class HeaderType : qint32 {
    None = 0,
    VideoFrame = 1,
    AudioFrame = 2,
    ScreenshareFrame = 3,
    ScreenshareUpdate = 4,
    CursorPos = 5,
    CursorPixmap = 6,
    LayoutChange = 7,
    NewParticipant = 8,
    SetParticipantPos = 9,
    DeleteParticipant = 10,
    SetDefaultCamera = 11,
    SetAudioStatus = 12,
    SetSpeakerId = 13,
    StartAudio = 14,
    StopAudio = 15,
    Resume = 16,
    Pause = 17,
    ScreensharingVideoFrame = 18,
};

struct EventHeader
{
    HeaderType type = HeaderType::None;
    // 4 bytes not read
    qint64 timestamp = 0;
    qint64 size = 0;   // length of the variable part after the type's fixed header
};

class QDataStream;
// Reads the 24-byte event header from a little-endian stream; bytes 4 to 7 are passed over.
EventHeader readEventHeader(QDataStream& stream);

// Size of the fixed header that follows the event header, 0 for an unknown type.
constexpr int fixedHeaderSize(HeaderType type)
{
    switch (type) {
    case HeaderType::VideoFrame: return 28;
    case HeaderType::AudioFrame: return 40;
    case HeaderType::ScreenshareFrame:
    case HeaderType::ScreenshareUpdate: return 24;
    case HeaderType::CursorPos: return 8;
    case HeaderType::CursorPixmap: return 20;
    case HeaderType::LayoutChange:
    case HeaderType::NewParticipant:
    case HeaderType::SetParticipantPos: return 8;
    case HeaderType::DeleteParticipant:
    case HeaderType::SetDefaultCamera: return 4;
    case HeaderType::SetAudioStatus:
    case HeaderType::SetSpeakerId: return 8;
    case HeaderType::StartAudio:
    case HeaderType::StopAudio: return 4;
    case HeaderType::Resume:
    case HeaderType::Pause: return 0;
    case HeaderType::ScreensharingVideoFrame: return 28;
    default: return 0;
    }
}
