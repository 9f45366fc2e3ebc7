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
#include <QStringList>

#include <optional>
#include <utility>

class VP8Decoder;
struct Event;

// The VP8 decoders of one dump, one per stream, and which cameras can be seen.
//
// Who can be seen follows the order in which the reader reads the dump, not the time stamps
// within the frame being assembled: a camera can be seen from the moment its participant's
// join (or its naming as speaker) is read until its leave is read. Once a frame has been
// applied, the model as applied is the truth again (settle).
//
// A camera nobody can see gets no decoder. Every camera's stream from its last key frame on
// is kept compressed, within a budget of bytes per stream and in total (the stream whose key
// frame came first goes first), and is decoded when a camera without a decoder can be seen.
// So a key frame that comes a little before its participant's join is not lost, nor the
// stream of a speaker who joins later, and ids that never join cost only the bytes they
// send. A decoder whose camera can no longer be seen lives until the frame in which its
// participant left has been applied, and is released then.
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
    };

    // What decoding a kept stream gave.
    struct Replay
    {
        int initResult = 0;              // libvpx's code when the decoder did not start
        int failedFrames = 0;            // frames that did not decode
        QHash<quint64, QImage> pictures;   // the pictures asked for, by frame number
    };

    // The shared screen's stream: its decoder is never released.
    static const QString kScreenShareKey;

    Vp8Streams();
    explicit Vp8Streams(Budget budget);
    ~Vp8Streams();
    Vp8Streams(const Vp8Streams&) = delete;
    Vp8Streams& operator=(const Vp8Streams&) = delete;

    // The decoder of stream `key` for a frame of `size`, or null when the frame cannot be
    // decoded: a key frame starts a new one at its size (the previous one goes), other frames
    // go on with it when they are of that size, and a frame without a size goes on with it in
    // any case. When a new decoder does not start, `initResult` gets libvpx's code.
    QSharedPointer<VP8Decoder> decoder(const QString& key, QSize size, bool keyFrame, int& initResult);
    bool hasDecoder(const QString& key) const { return streams.contains(key); }
    const QMap<QString, Stream>& decoders() const { return streams; }

    // An event as it is read: a join, a leave or a speaker change changes who can be seen.
    // Returns the id named by a join or speaker change that can be seen now.
    std::optional<QString> noteRead(const Event& event);
    void join(const QString& id);
    void leave(const QString& id);
    void nameSpeaker(const QString& id);
    bool canBeSeen(const QString& id) const;

    // A frame has been applied: the participants, the active speaker's id and the special
    // speaker's id (if any) as applied are who can be seen now. Decoders of cameras that can
    // no longer be seen are released.
    void settle(const QSet<QString>& participants, const QString& speakerId,
                const std::optional<QString>& specialSpeaker);
    // Cameras that can be seen but have no decoder while a stream is kept for them (a join
    // applied in another order than it was read).
    QStringList seenWithHeldStream() const;

    // Keeps a camera's frame when it belongs to the stream kept for it (a key frame starts
    // that stream anew). Returns the frame's number, 0 when it is not kept.
    quint64 hold(const QString& id, QSize size, bool keyFrame, const char* data, qint32 dataSize);
    qint64 heldBytes() const { return bytesHeld; }
    int heldFrames(const QString& id) const;

    // The camera `id` can be seen now: when it has no decoder, the stream kept for it starts
    // one and is decoded, giving the pictures of the frames numbered in `wanted`, reduced to
    // `canvasLimit` (see VP8Decoder::setCanvasLimit). The stream stays kept.
    Replay startHeldStream(const QString& id, const QSet<quint64>& wanted, QSize canvasLimit);

private:
    struct HeldFrame
    {
        QByteArray data;
        QSize size;
        bool keyFrame = false;
        quint64 number = 0;
    };
    struct HeldStream
    {
        FrameSize size;
        QList<HeldFrame> frames;
        qint64 bytes = 0;
        quint64 age = 0;   // its key frame's number: smaller is older
    };

    void dropHeld(const QString& id);
    void keepWithinTotal();

    Budget budget;
    QMap<QString, Stream> streams;

    // Who can be seen as read.
    QSet<QString> participantsAsRead;
    QString speakerIdAsRead;
    std::optional<QString> specialSpeakerAsRead;

    QHash<QString, HeldStream> held;
    QMap<quint64, QString> heldByAge;
    qint64 bytesHeld = 0;
    quint64 lastNumber = 0;
};
