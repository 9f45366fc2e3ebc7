#pragma once

#include "dumpformat.h"

#include <QByteArray>
#include <QImage>
#include <QMetaType>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QVariant>

#include <array>
#include <future>
#include <optional>

// Decoded dump events. The reader turns each event of a dump into an `Event` whose
// `data` holds one of the records below (empty for a type it does not decode).

// JPEG data of a picture event as read from the dump. An event waits in its frame's queue
// with its picture still compressed, and the picture is decoded when the event is applied;
// the header's width, height and format give the stand-in of data that does not decode.
// The reader may start decoding the data on another thread while the event waits.
struct WaitingJpeg
{
    QByteArray data;
    qint32 width = 0;
    qint32 height = 0;
    qint32 format = 0;
    // A picture larger than this comes reduced to the largest size it can be drawn at
    // (camera pictures); an invalid size keeps every picture whole (the shared screen).
    QSize canvasLimit{};
    std::shared_future<QImage> decodedAhead{};   // valid once decoding was started ahead
    qint64 pixelsAhead = 0;                      // what that decoding counts against its bound
};

struct VideoFrame   // type 1
{
    QString id;
    QImage image;                        // null when not decoded
    std::optional<WaitingJpeg> jpeg{};   // set while a JPEG picture waits to be decoded
    quint64 heldVp8Frame = 0;            // its number in the kept VP8 stream of its camera, else 0
    QSize letGoSize{};                   // the size of a VP8 picture let go of as its frame was read
};

struct AudioFrame   // type 2: the 40-byte fixed header in its file layout, then the data
{
    qint32 frameType = 0;
    std::array<quint8, 28> carried1{};   // not interpreted
    qint32 dataSize = 0;
    std::array<quint8, 4> carried2{};    // not interpreted
    QByteArray data;
};

struct ScreenshareFrame   // types 3 (whole picture) and 4 (partial update)
{
    qint32 format = 0;
    qint32 x = 0;
    qint32 y = 0;
    qint32 width = 0;
    qint32 height = 0;
    qint32 dataSize = 0;
    QImage image;
    std::optional<WaitingJpeg> jpeg{};   // set while the picture waits to be decoded
};

struct CursorPosHeader   // type 5
{
    qint32 x = 0;
    qint32 y = 0;
};

struct CursorPixmap   // type 6
{
    qint32 hotX = 0;
    qint32 hotY = 0;
    qint32 width = 0;
    qint32 height = 0;
    qint32 dataSize = 0;
    QPixmap pixmap;   // null when not decoded
    QByteArray png;   // set while the picture waits to be decoded, when its event is applied
};

struct LayoutChangeHeader   // type 7: the fixed header as read
{
    qint32 layout = 0;
    quint8 stripOnTop = 0;   // bit 0 is the flag
    std::array<quint8, 3> carried{};
};

struct NewParticipant   // type 8
{
    QString id;
    QString name;
};

struct SetParticipantPos   // type 9
{
    QString id;
    qint32 pos = 0;
};

struct DeleteParticipant   // type 10
{
    QString id;
};

struct SetDefaultCamera   // type 11
{
    QString id;
};

struct SetAudioStatus   // type 12
{
    QString id;
    bool audioShown = false;
    bool muted = false;
};

struct SetSpeakerId   // type 13
{
    QString id;
    QString name;
};

struct StartAudioHeader   // type 14
{
    qint32 value = 0;
};

struct StopAudioHeader   // type 15
{
    qint32 value = 0;
};

struct ScreensharingVideoFrame   // type 18
{
    QImage image;   // null when not decoded
};

struct Event
{
    HeaderType type = HeaderType::None;
    QVariant data;   // the record; empty when type is None
};

Q_DECLARE_METATYPE(VideoFrame)
Q_DECLARE_METATYPE(AudioFrame)
Q_DECLARE_METATYPE(ScreenshareFrame)
Q_DECLARE_METATYPE(CursorPosHeader)
Q_DECLARE_METATYPE(CursorPixmap)
Q_DECLARE_METATYPE(LayoutChangeHeader)
Q_DECLARE_METATYPE(NewParticipant)
Q_DECLARE_METATYPE(SetParticipantPos)
Q_DECLARE_METATYPE(DeleteParticipant)
Q_DECLARE_METATYPE(SetDefaultCamera)
Q_DECLARE_METATYPE(SetAudioStatus)
Q_DECLARE_METATYPE(SetSpeakerId)
Q_DECLARE_METATYPE(StartAudioHeader)
Q_DECLARE_METATYPE(StopAudioHeader)
Q_DECLARE_METATYPE(ScreensharingVideoFrame)
Q_DECLARE_METATYPE(Event)

// Registers the records with the meta-type system by name (idempotent).
void registerDumpEventTypes();
