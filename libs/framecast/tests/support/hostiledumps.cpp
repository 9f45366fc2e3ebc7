/*
 * Builds whole dump files whose events are costly or malformed for a reader and renderer. These
 * include JPEGs whose headers claim sizes far beyond their pixels, data that is no picture, VP8
 * frames from ids that never joined, and many pictures packed into a few milliseconds. Others have
 * participants that leave and return, or speakers that change in quick turns. Every function
 * returns one single-chunk dump starting at kStart, made through dump(). Several take a flag that,
 * when cleared, drops only the costly events, so both variants otherwise match. VP8 streams come
 * from a cache, so repeated calls reuse the same encoded frames.
 */
#include "hostiledumps.h"

#include "dumpbuilder.h"
#include "pictures.h"

#include <QImage>
#include <QList>
#include <QMap>
#include <QString>

#include <tuple>
#include <utility>

namespace HostileDumps {

namespace {

using B = DumpBuilder;
// This is the start timestamp of every dump; all event times are offsets from it.
constexpr qint64 kStart = 1000;
// jpegClaiming writes this size into the frame header, though the JPEG itself is 16×16.
const QSize kClaimedLarge(5792, 5792);

QString participantId(int i)
{
    // Zero-pads to at least three digits: 7 gives "p007", and 1234 gives "p1234".
    return QStringLiteral("p%1").arg(i, 3, 10, QLatin1Char('0'));
}

QByteArray dump(const QList<QByteArray>& events, bool compressed = false)
{
    B builder;
    // compressed must be set before addChunk(), which compresses according to it at that moment.
    // All events land in one chunk.
    builder.info().startTimestamp = kStart;
    builder.info().compressed = compressed;
    builder.addChunk(events);
    return builder.toByteArray();
}

} // namespace

QByteArray jpegClaiming(QSize size)
{
    QByteArray data = Pictures::solidJpeg(QSize(16, 16), Qt::darkCyan, 50);
    // The baseline frame header: FF C0, length, precision, height, width (big-endian).
    const qsizetype frame = data.indexOf(QByteArray("\xff\xc0", 2));
    // Returns an empty array when no FF C0 marker is found. It does the same when the marker sits
    // too close to the end for the width bytes at offsets 7 and 8 to exist.
    if (frame < 0 || frame + 9 > data.size())
        return {};
    // Each dimension is written as two big-endian bytes, keeping only the low 16 bits. For
    // example, 5792 is 0x16A0, giving bytes 0x16 then 0xA0.
    data[frame + 5] = char((size.height() >> 8) & 0xff);
    data[frame + 6] = char(size.height() & 0xff);
    data[frame + 7] = char((size.width() >> 8) & 0xff);
    data[frame + 8] = char(size.width() & 0xff);
    return data;
}

QByteArray largeJpegCameras(int participants)
{
    const QByteArray jpeg = jpegClaiming(kClaimedLarge);
    QList<QByteArray> events;
    // All participants join at kStart before any frame. Each then sends one frame declaring
    // 320×180 whose JPEG claims kClaimedLarge.
    for (int i = 0; i < participants; ++i)
        events << B::newParticipantEvent(kStart, participantId(i), QStringLiteral("Guest %1").arg(i));
    for (int i = 0; i < participants; ++i)
        events << B::videoFrameEvent(kStart + 10 + i, participantId(i), 1, QImage::Format_RGB32, 320, 180, jpeg);
    // The closing event sits 100 ms after the last frame's timestamp.
    events << B::setAudioStatusEvent(kStart + 10 + participants + 100, participantId(0), 1, 0);
    return dump(events);
}

QByteArray undecodableCameras(int participants)
{
    QList<QByteArray> events;
    for (int i = 0; i < participants; ++i)
        events << B::newParticipantEvent(kStart, participantId(i), QStringLiteral("Guest %1").arg(i));
    // Each frame declares 8192 by 8192 - i, so no two share a size. Its data is only the JPEG
    // start marker followed by text.
    for (int i = 0; i < participants; ++i)
        events << B::videoFrameEvent(kStart + 10 + i, participantId(i), 1, QImage::Format_RGB32, 8192, 8192 - i,
                                     QByteArray("\xff\xd8not a jpeg"));
    events << B::setAudioStatusEvent(kStart + 10 + participants + 100, participantId(0), 1, 0);
    return dump(events);
}

QByteArray vp8KeyFramesOfStrangers(int ids, QSize frame)
{
    const QByteArray key = Pictures::vp8KeyFrame(Pictures::solid(frame, Qt::darkGreen));
    QList<QByteArray> events{B::newParticipantEvent(kStart, participantId(0), QStringLiteral("Ann"))};
    // Only p000 joins. Each stranger id sends one VP8 key frame (frameType 2, format 0) without
    // ever appearing in a participant event.
    for (int i = 0; i < ids; ++i)
        events << B::videoFrameEvent(kStart + 10 + i, QStringLiteral("stranger%1").arg(i), 2, 0, frame.width(),
                                     frame.height(), key, true);
    events << B::setAudioStatusEvent(kStart + 10 + ids + 100, participantId(0), 1, 0);
    return dump(events);
}

// A picture that moves in every frame, so that each frame costs a decoder real work; the
// first frame is the only key frame. Made once for each length and size.
const QList<QByteArray>& movingVp8Stream(int frames, QSize frame)
{
    // Keyed by frame count, width and height. An empty list counts as not yet made, so a request
    // for zero frames returns an empty list.
    static QMap<std::tuple<int, int, int>, QList<QByteArray>> made;
    QList<QByteArray>& stream = made[{frames, frame.width(), frame.height()}];
    if (!stream.isEmpty())
        return stream;
    Pictures::Vp8Encoder encoder(frame);
    for (int i = 0; i < frames; ++i) {
        // Hue moves 7 degrees per frame, the second colour sits opposite it, and the square size
        // cycles from 16 to 31.
        const QImage picture = Pictures::checkerboard(frame, QColor::fromHsv((i * 7) % 360, 200, 220),
                                                      QColor::fromHsv((i * 7 + 180) % 360, 200, 120), 16 + i % 16);
        stream << encoder.encode(picture);
    }
    return stream;
}

QByteArray vp8StreamsOfStrangers(int ids, int frames, QSize frame, bool withStrangers)
{
    // One stream, sent by the participant and by every stranger alike.
    const QList<QByteArray>& stream = movingVp8Stream(frames, frame);
    QList<QByteArray> events{B::newParticipantEvent(kStart, participantId(0), QStringLiteral("Ann"))};
    for (int f = 0; f < frames; ++f) {
        // Frames are 50 ms apart, and each stranger resends the same encoded frame 1 ms after the
        // participant. Only frame 0 is marked key.
        const qint64 at = kStart + 10 + 50 * f;
        const bool key = f == 0;
        events << B::videoFrameEvent(at, participantId(0), 2, 0, frame.width(), frame.height(), stream[f], key);
        for (int i = 0; withStrangers && i < ids; ++i)
            events << B::videoFrameEvent(at + 1, QStringLiteral("stranger%1").arg(i), 2, 0, frame.width(),
                                         frame.height(), stream[f], key);
    }
    events << B::setAudioStatusEvent(kStart + 10 + 50 * frames + 100, participantId(0), 1, 0);
    return dump(events);
}

QByteArray vp8KeyFrameUnderManySizes(int sizes, QSize frame)
{
    const QByteArray key = Pictures::vp8KeyFrame(Pictures::solid(frame, Qt::darkGreen));
    QList<QByteArray> events{B::newParticipantEvent(kStart, participantId(0), QStringLiteral("Ann"))};
    for (int i = 0; i < sizes; ++i)
        events << B::videoFrameEvent(kStart + 10 + i, participantId(0), 2, 0, frame.width() - i, frame.height(),
                                     key, true);
    events << B::setAudioStatusEvent(kStart + 10 + sizes + 100, participantId(0), 1, 0);
    return dump(events);
}

QByteArray largeJpegsOfStranger(int frames, bool withPictures)
{
    const QByteArray jpeg = jpegClaiming(kClaimedLarge);
    // p000 sends one real 320×180 picture. Stranger frames with the oversized JPEG then follow
    // every 50 ms from kStart + 60.
    QList<QByteArray> events{
        B::newParticipantEvent(kStart, participantId(0), QStringLiteral("Ann")),
        B::videoFrameEvent(kStart + 10, participantId(0), 1, QImage::Format_RGB32, 320, 180,
                           Pictures::solidJpeg(QSize(320, 180), Qt::darkYellow, 50))};
    // One picture in every frame: none of them hides another.
    for (int i = 0; withPictures && i < frames; ++i)
        events << B::videoFrameEvent(kStart + 60 + qint64(i) * 50, QStringLiteral("stranger"), 1,
                                     QImage::Format_RGB32, 320, 180, jpeg);
    // This is one 50 ms slot after the last stranger frame. With withPictures cleared, the dump
    // spans the same time with no stranger frames.
    events << B::setAudioStatusEvent(kStart + 60 + qint64(frames) * 50, participantId(0), 1, 0);
    return dump(events, true);
}

QByteArray picturesInOneFrame(int pictures)
{
    const QByteArray jpeg = Pictures::solidJpeg(QSize(320, 180), Qt::darkMagenta, 50);
    QList<QByteArray> events{B::newParticipantEvent(kStart, participantId(0), QStringLiteral("Ann"))};
    for (int i = 0; i < pictures; ++i)
        events << B::videoFrameEvent(kStart + 10 + qint64(i) * 30 / pictures, participantId(0), 1,
                                     QImage::Format_RGB32, 320, 180, jpeg);
    return dump(events, true);
}

QByteArray picturesThenRedraws(QSize picture, int redraws)
{
    const QByteArray jpeg = Pictures::solidJpeg(picture, Qt::darkBlue, 50);
    QList<QByteArray> events;
    // Sixteen participants join and take positions 0 to 15. Each then sends one picture of the
    // given size.
    for (int i = 0; i < 16; ++i) {
        events << B::newParticipantEvent(kStart, participantId(i), QStringLiteral("Guest %1").arg(i))
               << B::setParticipantPosEvent(kStart, participantId(i), i);
    }
    for (int i = 0; i < 16; ++i)
        events << B::videoFrameEvent(kStart + 10 + i, participantId(i), 1, QImage::Format_RGB32, picture.width(),
                                     picture.height(), jpeg);
    // These events are 1 ms apart, cycling through the 16 participants and alternating muted: p000
    // unmuted, p001 muted, p002 unmuted, and so on.
    for (int i = 0; i < redraws; ++i)
        events << B::setAudioStatusEvent(kStart + 100 + i, participantId(i % 16), 1, quint8(i % 2));
    return dump(events, true);
}

QByteArray leavesAndRejoins(int seconds, QSize frame, bool withReturns)
{
    // Ten pictures a second; the leaves and joins fall between them.
    const int pictures = seconds * 10;
    const QList<QByteArray>& stream = movingVp8Stream(pictures, frame);
    const QString id = participantId(0);
    QList<QByteArray> events{B::newParticipantEvent(kStart, id, QStringLiteral("Ann"))};
    for (int i = 0; i < pictures; ++i) {
        // Pictures are 100 ms apart. After each odd-numbered picture, the participant leaves at
        // +20 and rejoins under the same id at +70, before the next picture at +100. Only picture
        // 0 is a key frame, so every picture after a return is an inter frame.
        const qint64 at = kStart + 10 + qint64(i) * 100;
        events << B::videoFrameEvent(at, id, 2, 0, frame.width(), frame.height(), stream[i], i == 0);
        if (withReturns && i % 2 == 1) {
            events << B::deleteParticipantEvent(at + 20, id)
                   << B::newParticipantEvent(at + 70, id, QStringLiteral("Ann"));
        }
    }
    // This lands 190 ms after the last picture's timestamp.
    events << B::setAudioStatusEvent(kStart + qint64(pictures) * 100 + 100, id, 1, 0);
    return dump(events, true);
}

QByteArray speakerTakesTurns(int seconds, QSize frame, bool withTurns)
{
    const int pictures = seconds * 10;
    const QList<QByteArray>& stream = movingVp8Stream(pictures, frame);
    const QString guest = QStringLiteral("guest");
    const QString host = participantId(0);
    // guest never joins through a participant event. It is named speaker at kStart + 5 under
    // layout 2 and sends all the pictures.
    QList<QByteArray> events{B::newParticipantEvent(kStart, host, QStringLiteral("Ann")),
                             B::layoutChangeEvent(kStart, 2),
                             B::setSpeakerIdEvent(kStart + 5, guest, QStringLiteral("Guest"))};
    for (int i = 0; i < pictures; ++i) {
        const qint64 at = kStart + 10 + qint64(i) * 100;
        events << B::videoFrameEvent(at, guest, 2, 0, frame.width(), frame.height(), stream[i], i == 0);
        // The participant speaks for one picture of the guest's, the guest for the next.
        if (withTurns && i % 2 == 0)
            events << B::setSpeakerIdEvent(at + 20, host, QStringLiteral("Ann"));
        else if (withTurns)
            events << B::setSpeakerIdEvent(at + 20, guest, QStringLiteral("Guest"));
    }
    events << B::setAudioStatusEvent(kStart + qint64(pictures) * 100 + 100, host, 1, 0);
    return dump(events, true);
}

QByteArray keyFramesNamedInTurn(int ids, int seconds, QSize frame, bool withNamings)
{
    const QByteArray key = Pictures::vp8KeyFrame(Pictures::solid(frame, Qt::darkGreen));
    const QString host = participantId(0);
    QList<QByteArray> events{B::newParticipantEvent(kStart, host, QStringLiteral("Ann")),
                             B::layoutChangeEvent(kStart, 2)};
    // Each stranger sends one key frame, 1 ms apart from kStart + 1, before any naming.
    for (int i = 0; i < ids; ++i)
        events << B::videoFrameEvent(kStart + 1 + i, QStringLiteral("stranger%1").arg(i), 2, 0, frame.width(),
                                     frame.height(), key, true);
    // Frame f names every id in turn, beginning with id f, so each frame ends with another.
    const int frames = seconds * 20;
    // Namings within a frame are 1 ms apart inside 50 ms slots. With 3 ids, frame 0 names 0, 1, 2
    // and frame 1 names 1, 2, 0.
    for (int f = 0; withNamings && f < frames; ++f) {
        for (int i = 0; i < ids; ++i)
            events << B::setSpeakerIdEvent(kStart + 50 + qint64(f) * 50 + i, QStringLiteral("stranger%1").arg((f + i) % ids),
                                           QStringLiteral("Guest"));
    }
    events << B::setAudioStatusEvent(kStart + 50 + qint64(frames) * 50, host, 1, 0);
    return dump(events, true);
}

QByteArray keyFramesOfManyStrangers(int ids, int seconds, bool withStrangers)
{
    const QByteArray key = Pictures::vp8KeyFrame(Pictures::solid(QSize(16, 16), Qt::darkGreen));
    QList<QByteArray> events{B::newParticipantEvent(kStart, participantId(0), QStringLiteral("Ann"))};
    // Every stranger's 16×16 key frame shares kStart + 1. After that, cursor moves every 50 ms are
    // the only events, and no closing audio status follows.
    for (int i = 0; withStrangers && i < ids; ++i)
        events << B::videoFrameEvent(kStart + 1, QStringLiteral("s%1").arg(i), 2, 0, 16, 16, key, true);
    const int frames = seconds * 20;
    for (int f = 0; f < frames; ++f)
        events << B::cursorPosEvent(kStart + 50 + qint64(f) * 50, f % 1920, f % 1080);
    return dump(events, true);
}

QByteArray strangersNamedInOneFrame(int ids, QSize frame)
{
    const QByteArray key = Pictures::vp8KeyFrame(Pictures::solid(frame, Qt::darkGreen));
    const QString host = participantId(0);
    QList<QByteArray> events{B::newParticipantEvent(kStart, host, QStringLiteral("Ann")),
                             B::layoutChangeEvent(kStart, 2)};
    for (int i = 0; i < ids; ++i) {
        const QString id = QStringLiteral("stranger%1").arg(i);
        // Per stranger, a key frame at kStart + 1 comes first, then a naming and a second key
        // frame both at kStart + 10. All namings share that time.
        events << B::videoFrameEvent(kStart + 1, id, 2, 0, frame.width(), frame.height(), key, true)
               << B::setSpeakerIdEvent(kStart + 10, id, QStringLiteral("Guest"))
               << B::videoFrameEvent(kStart + 10, id, 2, 0, frame.width(), frame.height(), key, true);
    }
    events << B::setAudioStatusEvent(kStart + 200, host, 1, 0);
    return dump(events, true);
}

QByteArray namingsBesideStrangerFrames(int ids, bool withFrames)
{
    const QByteArray key = Pictures::vp8KeyFrame(Pictures::solid(QSize(16, 16), Qt::darkGreen));
    const QString host = participantId(0);
    QList<QByteArray> events{B::newParticipantEvent(kStart, host, QStringLiteral("Ann"))};
    for (int i = 0; i < ids; ++i) {
        const QString id = QStringLiteral("s%1").arg(i);
        // Every id is named at kStart + 10. With withFrames set, a 16×16 key frame from the same
        // id follows at the same timestamp.
        events << B::setSpeakerIdEvent(kStart + 10, id, QStringLiteral("Guest"));
        if (withFrames)
            events << B::videoFrameEvent(kStart + 10, id, 2, 0, 16, 16, key, true);
    }
    events << B::setAudioStatusEvent(kStart + 200, host, 1, 0);
    return dump(events, true);
}

QByteArray camerasReturnInOneFrame(int cameras, int frames, int rounds, ReturnBy by)
{
    const QSize frame(64, 48);
    const QList<QByteArray>& stream = movingVp8Stream(frames + rounds, frame);
    const auto id = [](int i) { return QStringLiteral("c%1").arg(i, 3, 10, QLatin1Char('0')); };
    const QString host = participantId(0);
    QList<QByteArray> events{B::newParticipantEvent(kStart, host, QStringLiteral("Ann"))};
    // Speaker switches to layout 2 and later names each camera just before its returning frame.
    // JoinedAllAlong makes the cameras join at kStart, and Join makes them join only at returnAt.
    if (by == ReturnBy::Speaker)
        events << B::layoutChangeEvent(kStart, 2);
    for (int i = 0; by == ReturnBy::JoinedAllAlong && i < cameras; ++i)
        events << B::newParticipantEvent(kStart, id(i), QStringLiteral("Guest %1").arg(i));
    // Ten frames of every stream in each 50 ms.
    for (int f = 0; f < frames; ++f) {
        // Ids are c000, c001 and so on. Every camera sends the same frame of the shared stream, 5
        // ms apart.
        const qint64 at = kStart + 10 + qint64(f) * 5;
        for (int i = 0; i < cameras; ++i)
            events << B::videoFrameEvent(at, id(i), 2, 0, frame.width(), frame.height(), stream[f], f == 0);
    }
    // Rounds the span of the regular frames down to a multiple of 50 and adds 50. With 25 frames,
    // 125 / 50 * 50 = 100, so returnAt is kStart + 150, while the last regular frame was at kStart
    // + 130.
    const qint64 returnAt = kStart + 50 + qint64(frames) * 5 / 50 * 50;
    for (int i = 0; by == ReturnBy::Join && i < cameras; ++i)
        events << B::newParticipantEvent(returnAt, id(i), QStringLiteral("Guest %1").arg(i));
    for (int r = 0; r < rounds; ++r) {
        // Rounds spread over 40 ms after returnAt + 1. Each round uses stream frames past those
        // already sent, never as key frames, and ends with a host mute toggle at the same time.
        const qint64 at = returnAt + 1 + r * 40 / rounds;
        for (int i = 0; i < cameras; ++i) {
            if (by == ReturnBy::Speaker)
                events << B::setSpeakerIdEvent(at, id(i), QStringLiteral("Guest %1").arg(i));
            events << B::videoFrameEvent(at, id(i), 2, 0, frame.width(), frame.height(), stream[frames + r]);
        }
        events << B::setAudioStatusEvent(at, host, 1, quint8(r % 2));
    }
    events << B::setAudioStatusEvent(returnAt + 500, host, 1, 0);
    return dump(events, true);
}

namespace {

// A key frame of a still picture of `frame`, and an inter frame that, once the encoder has
// settled, changes nothing and is a few bytes long: it goes on with the key frame, or with
// itself, many times within the budget of a kept stream.
std::pair<QByteArray, QByteArray> stillVp8Frames(QSize frame)
{
    Pictures::Vp8Encoder encoder(frame);
    const QImage still = Pictures::solid(frame, Qt::darkCyan);
    const QByteArray key = encoder.encode(still, true);
    QByteArray next;
    for (int i = 0; i < 10; ++i)
        next = encoder.encode(still);
    return {key, next};
}

} // namespace

QByteArray streamRetiredAfterLeaving(int heldFrames, int keyFrames, QSize frame, bool leaves)
{
    const std::pair<QByteArray, QByteArray> frames = stillVp8Frames(frame);
    const QByteArray& key = frames.first;
    const QByteArray& next = frames.second;
    const QString id = participantId(0);
    const auto picture = [&](qint64 at, bool isKey) {
        return B::videoFrameEvent(at, id, 2, 0, frame.width(), frame.height(), isKey ? key : next, isKey);
    };
    // p000 joins and sends a key frame and an inter frame. With leaves set, it then leaves at
    // kStart + 20 and never rejoins before the frames at frameStart.
    QList<QByteArray> events{B::newParticipantEvent(kStart, id, QStringLiteral("Ann")), picture(kStart + 10, true),
                             picture(kStart + 15, false)};
    if (leaves)
        events << B::deleteParticipantEvent(kStart + 20, id);
    const qint64 frameStart = kStart + 1000;
    const int pictures = keyFrames * (heldFrames + 1);
    for (int i = 0; i < pictures; ++i)
        events << picture(frameStart + qint64(i) * 40 / pictures, (i + 1) % (heldFrames + 1) == 0);
    // A last inter frame at +60 falls past that 40 ms window.
    events << picture(frameStart + 60, false) << B::setAudioStatusEvent(frameStart + 300, id, 1, 0);
    return dump(events, true);
}

QByteArray picturesOfOneCameraInOneFrame(int pictures, QSize frame)
{
    const QList<QByteArray>& stream = movingVp8Stream(pictures, frame);
    const QString id = participantId(0);
    QList<QByteArray> events{B::newParticipantEvent(kStart, id, QStringLiteral("Ann"))};
    for (int i = 0; i < pictures; ++i)
        events << B::videoFrameEvent(kStart + 50 + qint64(i) * 40 / pictures, id, 2, 0, frame.width(), frame.height(),
                                     stream[i], i == 0);
    events << B::setAudioStatusEvent(kStart + 200, id, 1, 0);
    return dump(events, true);
}

QByteArray returningCameraInReverseRuns(int pictures, QSize frame, bool inReverse)
{
    const std::pair<QByteArray, QByteArray> frames = stillVp8Frames(frame);
    const QByteArray& key = frames.first;
    const QByteArray& next = frames.second;
    const QString host = participantId(0), guest = participantId(1);
    const qint64 frameStart = kStart + 1000;
    QList<QByteArray> events{B::newParticipantEvent(kStart, host, QStringLiteral("Ann")),
                             B::newParticipantEvent(frameStart, guest, QStringLiteral("Bob"))};
    constexpr int kRuns = 4;
    for (int i = 0; i < pictures; ++i) {
        // Pictures split into four runs by index, placed at frameStart + 5, 15, 25 and 35.
        // inReverse gives later runs earlier times: with 8 pictures, pictures 0 and 1 land at +35
        // and pictures 6 and 7 at +5. Each picture comes with a host mute toggle at the same time.
        const int run = i * kRuns / pictures;
        const qint64 at = frameStart + 5 + 10 * (inReverse ? kRuns - 1 - run : run);
        events << B::videoFrameEvent(at, guest, 2, 0, frame.width(), frame.height(), i == 0 ? key : next, i == 0)
               << B::setAudioStatusEvent(at, host, 1, quint8(i % 2));
    }
    events << B::setAudioStatusEvent(frameStart + 300, host, 1, 0);
    return dump(events, true);
}

QByteArray speakerPicturesInReverseOrder(int pictures, QSize frame)
{
    const QList<QByteArray>& stream = movingVp8Stream(pictures, frame);
    const QString host = participantId(0), speaker = participantId(1);
    QList<QByteArray> events{B::newParticipantEvent(kStart, host, QStringLiteral("Ann")), B::layoutChangeEvent(kStart, 2),
                             B::newParticipantEvent(kStart + 50, speaker, QStringLiteral("Bob")),
                             B::setSpeakerIdEvent(kStart + 50, speaker, QStringLiteral("Bob"))};
    for (int i = 0; i < pictures; ++i)
        events << B::videoFrameEvent(kStart + 90 - qint64(i) * 40 / pictures, speaker, 2, 0, frame.width(),
                                     frame.height(), stream[i], i == 0);
    events << B::setAudioStatusEvent(kStart + 200, host, 1, 0);
    return dump(events, true);
}

QByteArray sharePicturesInOneFrame(int pictures, QSize frame)
{
    const QList<QByteArray>& stream = movingVp8Stream(pictures, frame);
    const QString id = participantId(0);
    QList<QByteArray> events{B::newParticipantEvent(kStart, id, QStringLiteral("Ann")), B::layoutChangeEvent(kStart, 1)};
    for (int i = 0; i < pictures; ++i)
        events << B::screensharingVideoFrameEvent(kStart + 50 + qint64(i) * 40 / pictures, 2, frame.width(),
                                                  frame.height(), stream[i], i == 0);
    events << B::setAudioStatusEvent(kStart + 200, id, 1, 0);
    return dump(events, true);
}

QByteArray cursorPicturesInOneFrame(int pictures, int side)
{
    const QString id = participantId(0);
    // A 1280×720 screen-share JPEG arrives at kStart + 10, ahead of the cursor pictures.
    QList<QByteArray> events{B::newParticipantEvent(kStart, id, QStringLiteral("Ann")), B::layoutChangeEvent(kStart, 1),
                             B::screenshareFrameEvent(kStart + 10, 0, 0, 1280, 720,
                                                      Pictures::solidJpeg(QSize(1280, 720), Qt::gray, 50))};
    const QByteArray png = Pictures::solidPng(QSize(side, side), Qt::darkRed);
    for (int i = 0; i < pictures; ++i)
        events << B::cursorPixmapEvent(kStart + 50 + qint64(i) * 40 / pictures, 0, 0, side, side, png);
    events << B::setAudioStatusEvent(kStart + 200, id, 1, 0);
    return dump(events, true);
}

} // namespace HostileDumps
