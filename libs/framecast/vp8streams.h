#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMap>
#include <QSet>
#include <QSharedPointer>
#include <QSize>
#include <QString>

#include <map>
#include <utility>

class VP8Decoder;

// The VP8 decoders of one dump and the cameras' streams kept for them.
//
// Every camera's stream is kept compressed from its last key frame on, within a budget of
// bytes per stream and in total (the stream whose key frame came first goes first). A camera
// is decoded only when one of its pictures is wanted: its decoder then takes the kept frames
// it has not taken yet, up to the wanted one. So each kept frame is decoded once for as long
// as its camera keeps its decoder, however often the camera goes out of sight and comes back,
// and ids that are never shown cost only the bytes they send.
//
// The cameras shown when the last frame was applied (settle) have their frames decoded as
// they are read, also frames that are not kept. The decoder of a camera that is not shown is
// idle: it lives while its camera's stream is kept, within a budget of idle decoders by area and number
// (the one used longest ago goes first), so that a camera that comes back goes on with it.
//
// While a frame is applied, the cameras whose pictures it may apply (expect) keep their
// decoders until it has been applied, within a budget of their own, so that cameras coming
// back together do not push each other's decoders out at every picture. A picture that a
// decoder passes on its way to another is kept while an event may still apply it: while a
// frame is read, any picture of a frame read since the last frame was applied; while it is
// applied, the pictures it expects, and of those that a later picture paints over only their
// size. Passed pictures are kept within a budget of pixels: one that does not fit is decoded
// again from its stream's key frame when its event asks for it.
//
// A key frame retires the stream before it while its frames may still be applied; nothing of
// it is decoded then. A decoder going on with it goes on with it alone, so that the frame being
// applied takes its frames in stream order as it asks for them, one picture after the other,
// while the camera's next stream has a decoder of its own. A retired stream's decoder goes once
// the frame being applied expects nothing more of it, within a budget of area and number.
class Vp8Streams
{
public:
    using FrameSize = std::pair<int, int>;   // (width, height)

    // The decoder of one stream, started by a key frame of `size`.
    struct Stream
    {
        FrameSize size;
        QSharedPointer<VP8Decoder> decoder;
    };

    struct Budget
    {
        qint64 bytesPerStream = 8 * 1024 * 1024;
        qint64 bytesInTotal = 32 * 1024 * 1024;
        qint64 idleDecoderPixels = qint64(4096) * 4096;
        int idleDecoders = 32;
        // Decoders of cameras that the frame being applied expects, beyond the shown ones.
        qint64 expectedDecoderPixels = qint64(4096) * 4096;
        int expectedDecoders = 1024;
        // Decoders going on with retired streams.
        qint64 retiredDecoderPixels = qint64(4096) * 4096;
        int retiredDecoders = 1024;
        // Pictures that decoders passed on their way to others, kept for their events.
        qint64 passedPicturePixels = qint64(16) * 1000 * 1000;
    };

    // The picture of a kept frame, and what decoding it took.
    struct Picture
    {
        QImage image;
        bool kept = true;      // false: the frame is no longer kept, nothing was decoded
        int initResult = 0;    // libvpx's code when a decoder did not start
        int failedFrames = 0;  // frames that did not decode on the way
        QSize standInSize;     // valid: only the size of the picture is drawn, see Expected
    };

    // A kept camera frame, numbered in the order the frames were read.
    struct HeldFrame
    {
        QByteArray data;
        QSize size;
        bool keyFrame = false;
        quint64 number = 0;
    };

    // The shared screen's stream: its decoder is never released.
    static const QString kScreenShareKey;

    Vp8Streams();
    explicit Vp8Streams(Budget budget);
    ~Vp8Streams();
    Vp8Streams(const Vp8Streams&) = delete;
    Vp8Streams& operator=(const Vp8Streams&) = delete;

    // The decoder of stream `key` for a frame of `size` that is decoded as it is read, or null
    // when the frame cannot be decoded: a key frame starts a new one at its size (the previous
    // one goes), other frames go on with it when they are of that size, and a frame without a
    // size goes on with it in any case. When a new decoder does not start, `initResult` gets
    // libvpx's code.
    QSharedPointer<VP8Decoder> decoder(const QString& key, QSize size, bool keyFrame, int& initResult);

    // Keeps a camera's frame when it belongs to the stream kept for it (a key frame starts
    // that stream anew). Returns the frame's number, 0 when it is not kept.
    quint64 hold(const QString& id, QSize size, bool keyFrame, const char* data, qint32 dataSize);

    // The picture of camera `id`'s kept frame `number`: its decoder takes the kept frames up to
    // that one (a new decoder starts at the stream's key frame). Pictures larger than
    // `canvasLimit` come reduced (see VP8Decoder::setCanvasLimit). A frame taken before comes
    // from the pictures of the frames being assembled, or null.
    Picture pictureOf(const QString& id, quint64 number, QSize canvasLimit);

    // Whether camera `id` was shown when the last frame was applied.
    bool isShown(const QString& id) const { return shown.contains(id); }

    // A camera picture that the frame about to be applied may apply: camera `id`'s kept frame
    // `number`, not decoded yet.
    struct Expected
    {
        QString id;
        quint64 number = 0;
        // A later picture of the camera paints over it: should a decoder pass it on the way,
        // only its size is kept, for a stand-in of that size.
        bool sizeOnly = false;
    };
    // The frame about to be applied may apply `pictures` (the pictures it applies without
    // them are those that a later picture of the same camera hides where nothing else draws
    // them). Until settle, frames passed on the way keep their pictures only when expected,
    // and the cameras expected keep their decoders.
    void expect(const QList<Expected>& pictures);

    // A frame has been applied: `shownIds` (the participants and the special speaker) are the
    // cameras shown now. The decoders of the others go idle, within their budget.
    void settle(const QSet<QString>& shownIds);

    // What is kept and started, for tests.
    QMap<QString, Stream> decoders() const;
    qint64 heldBytes() const { return bytesHeld; }
    int heldFrames(const QString& id) const;
    qint64 idlePixels() const { return pixelsIdle; }
    qint64 framesDecoded() const { return decodedFrames; }
    int retiredStreamDecoders() const { return decodersRetired; }

private:
    struct RetiredStream
    {
        QList<HeldFrame> frames;
        qint64 bytes = 0;
        // A decoder going on with these frames, and the number of the last one it took.
        Stream decoder;
        quint64 takenUpTo = 0;
    };

    struct Camera
    {
        QString id;
        // The kept stream: frames from its key frame on. Not kept when `frames` is empty.
        FrameSize size;
        QList<HeldFrame> frames;
        qint64 bytes = 0;
        quint64 age = 0;   // its key frame's number: smaller is older
        // The decoder, and the number of the last kept frame it took (0: none of this stream).
        Stream decoder;
        quint64 takenUpTo = 0;
        // The streams before the last key frame, oldest first, while their frames may still
        // be applied.
        QList<RetiredStream> retired;
        qint64 retiredBytes = 0;
        quint64 lastUse = 0;     // when its decoder was used last
        bool idle = false;       // its decoder is among the idle ones
        bool expected = false;   // its decoder is kept for the frame being applied
    };

    Camera* cameraOf(const QString& id);
    Camera& cameraNamed(const QString& id);
    void dropHeld(const QString& id);
    void keepWithinTotal();
    void startStream(Camera& camera, QSize size);
    QSharedPointer<VP8Decoder> decoderFor(Camera& camera, QSize size, bool keyFrame, int& initResult);
    void retireStream(Camera& camera);
    void dropRetired(Camera& camera);
    void dropRetiredUpToFloor(Camera& camera);
    static RetiredStream* retiredHolding(Camera& camera, quint64 number);
    void pictureIn(Camera& camera, RetiredStream* retired, quint64 number, bool awaited, QSize canvasLimit,
                   Picture& picture);
    void takeFrames(Camera& camera, RetiredStream* retired, qsizetype from, quint64 number, QSize canvasLimit,
                    Picture& picture);
    QSharedPointer<VP8Decoder> retiredDecoderFor(RetiredStream& stream, QSize size, bool keyFrame, int& initResult);
    bool retiredDecoderFits(FrameSize size) const;
    void countRetiredDecoder(FrameSize size, int sign);
    void releaseRetiredDecoder(RetiredStream& stream);
    bool expectsAny(quint64 first, quint64 last) const;
    void touch(Camera& camera);
    bool keepForFrame(Camera& camera);
    void markIdle(Camera& camera);
    void markInUse(Camera& camera);
    void releaseDecoder(Camera& camera);
    void eraseIfEmpty(const QString& id);
    void keepIdleWithinBudget(const QString& spared);
    void keepPassedPicture(quint64 number, const QImage& image);
    static qint64 passedCost(const QImage& image);
    QMap<quint64, QImage>::iterator erasePassed(QMap<quint64, QImage>::iterator passed);

    Budget budget;
    Stream screenShare;
    QHash<QString, Camera> cameras;   // every camera with a kept stream or a decoder
    QSet<QString> withDecoder;
    QSet<QString> withRetired;
    QSet<QString> shown;

    QMap<quint64, QString> heldByAge;
    qint64 bytesHeld = 0;
    quint64 lastNumber = 0;

    QMap<quint64, QString> idleByUse;   // least recently used first
    qint64 pixelsIdle = 0;
    quint64 useCount = 0;
    qint64 decodedFrames = 0;
    qint64 pixelsRetired = 0;   // of the decoders going on with retired streams
    int decodersRetired = 0;

    // The frame being applied: the pictures it expects and their cameras, whose decoders it
    // keeps within their budget.
    bool applying = false;
    std::map<quint64, bool> expectedNumbers;   // not asked for yet, whether only their size is drawn
    QSet<QString> expectedIds;
    qint64 pixelsExpected = 0;
    int decodersExpected = 0;

    // Pictures of frames that a decoder took on its way to another, kept while their events
    // may still be applied: frames numbered above `picturesFloor` (every frame read since the
    // last frame was applied, and the one read last before it, which opens the next frame).
    QMap<quint64, QImage> passedPictures;
    qint64 pixelsPassed = 0;   // what they cost, within their budget
    quint64 picturesFloor = 0;
    // The sizes of passed pictures that the frame being applied draws only as their size.
    QHash<quint64, QSize> passedSizes;
};
