#pragma once

#include "dumpevents.h"
#include "dumpformat.h"
#include "hiddenpictures.h"
#include "participant.h"
#include "vp8streams.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QSet>
#include <QSharedPointer>
#include <QSize>
#include <QString>
#include <QThread>
#include <QThreadPool>
#include <QTransform>
#include <QWaitCondition>

#include <functional>
#include <utility>

class QDataStream;
class QIODevice;
class VP8Decoder;

// The reader thread of one conversion job: reads a meeting dump chunk by chunk, groups
// its events into 50 ms frames, applies them to the participant model and canvas, and
// hands the canvas to the encoder through `videoFrame` (connect it directly: the
// consumer may block the reader while its queue is full).
class Recreator : public QThread
{
    Q_OBJECT

public:
    struct RecreateOptions
    {
        bool drawTimestamp = false;
    };

    // The active speaker while that person is not (or no longer) a participant.
    struct SpecialSpeaker
    {
        QString id;
        QString name;
        QImage image;
    };

    // The tile area of one layout.
    struct Options
    {
        QPoint origin;
        QSize size;
        bool centreH = false;
        bool centreV = false;
        bool vertical = false;
    };

    using DecoderSize = Vp8Streams::FrameSize;
    using Vp8Stream = Vp8Streams::Stream;

    // The canvas every frame is composed on.
    static constexpr QSize kCanvasSize{1920, 1080};

    static QSharedPointer<Recreator> Create(const QString& dumpPath, const RecreateOptions& options);

    Recreator(const QString& dumpPath, const RecreateOptions& options);
    ~Recreator() override;

    // Fixed-header size of an event type, 0 for a type outside 1 to 18.
    int getHeaderSize(HeaderType type) const;

    // Decoding of one event; `stream` stands just after the event header.
    Event getNextEvent(QDataStream& stream, HeaderType type);
    QString getQString(QDataStream& stream, int length);
    // The VP8 decoder of stream `key` for frames of `size`, or null when the frame cannot be decoded.
    QSharedPointer<VP8Decoder> getDecoder(const QString& key, const QSize& size, bool keyFrame);

    // Tests: called on the reader's thread for every event just before it is applied,
    // with the event's queue key and the index of the frame being closed.
    using EventObserver = std::function<void(const Event& event, qint64 key, int frameIndex)>;
    void setEventObserver(EventObserver observer) { eventObserver = std::move(observer); }
    // Tests: the reader waits at a pause point right now.
    bool isHeldAtPausePoint() const;
    // Tests: the largest buffer the reader has allocated for data taken from the dump.
    qint64 largestDumpBuffer() const { return largestBuffer; }

    // Class-wide pictures, loaded by initImages.
    static QImage cameraOff;
    static QImage audioOn;
    static QImage audioMuted;

signals:
    void error(const QString& reason = QString());
    void progressChanged(double percent);
    void videoFrame(QImage m_surface, qint64 timestamp, int repeat_times);

public slots:
    double progress() const;
    void pause();
    void resume();
    void cancel();

protected:
    void run() override;
    void recreate();
    void processQueuedEvents();
    void addFrameToVideo(QImage& image, qint64 frameIndex, int repeatTimes);
    void pauseIfNeeded();
    // The reading loop's parts: the file header and info block, then every chunk.
    bool readDumpHeader(QIODevice& file, bool& compressed);
    bool readChunks(QIODevice& file, bool compressed);
    // Queues a decoded event in its frame, closing the frames before it; drops it when its
    // frame has been handed over already. False when the reader was cancelled meanwhile.
    // A reader that only parses (the parsing fuzz target) drops every event here.
    virtual bool queueEvent(const Event& event, qint64 timestamp, qint64 pauseOffset);

    // --- Compositor: participant model, tiles, screen share and overlay ---
    void initImages();
    void processEvent(const Event& event, qint64 timestamp);
    void drawDurationTimestamp(QImage& image, qint64 frameIndex);

    void renderOntoSurface(QImage& surface, Layout layout, const Participant& participant,
                           const QImage& picture);
    void renderGrid(QImage& surface, const Participant& participant, const QImage& picture,
                    const Options& options);
    std::pair<int, int> getRowsCols() const;              // (rows, columns)
    std::pair<int, int> getPartPos(Position pos) const;   // (row, column)
    void rerender(QImage& surface);
    void renderSpeaker(const QImage& picture, const QString& name);
    void recalculateTransform();
    void renderScreenshareFrame(QImage& surface);
    void updateScreenshareImage(QImage& surface, QRect rect);
    void updateImage(const QImage& update, QRect rect);
    void invalidateScreenshare(QImage& surface);
    void drawCursor();

    void applyVideoFrame(const VideoFrame& frame);
    void applyHiddenVideoFrame(const VideoFrame& frame);
    // One tile; a null `picture` draws only what reaches beyond the tile (icon and name).
    void drawParticipantTile(QImage& surface, const Participant& participant, const QImage* picture,
                             const Options& options);
    void applyAudioFrame(const AudioFrame& frame);
    void applyScreenshareFrame(const ScreenshareFrame& frame);
    void applyScreenshareUpdate(const ScreenshareFrame& frame);
    void applyCursorPos(const CursorPosHeader& record);
    void applyCursorPixmap(const CursorPixmap& record);
    void applyLayoutChange(const LayoutChangeHeader& record);
    void applyNewParticipant(const NewParticipant& record);
    void applySetParticipantPos(const SetParticipantPos& record);
    void applyDeleteParticipant(const DeleteParticipant& record);
    void applySetDefaultCamera(const SetDefaultCamera& record);
    void applySetAudioStatus(const SetAudioStatus& record);
    void applySetSpeakerId(const SetSpeakerId& record);
    void applyScreensharingVideoFrame(const ScreensharingVideoFrame& record);
    // A whole new share picture (still or video): refit it, and redraw the share area
    // when it shows.
    void replaceSharePicture(const QImage& picture);
    void restoreUnderCursor();
    // Emits one run of frames: with the overlay on, the run is split where the overlay's
    // second changes and each piece gets its own clock; otherwise one picture as it is.
    void emitFrameRun(QImage& image, qint64 frameIndex, int repeatTimes);

    // Size of the last picture the speaker view drew; shared by every reader of the process.
    static QSize lastSpeakerSize;
    // A picture scaled for drawing, with what it was made from.
    struct ScaledPicture
    {
        const QImage& of(const QImage& picture, QSize box, Qt::TransformationMode mode);

        qint64 sourceKey = 0;
        QSize box;
        QImage drawable;
    };
    QHash<QString, ScaledPicture> tileCache;   // per participant id
    ScaledPicture speakerCache;
    // --- end of compositor block ---

    QMap<qint64, QList<Event>> eventQueue;
    QImage m_surface;
    QMap<QString, Participant> participants;
    qint64 startTimestamp = 0;
    qint64 audioStart = 0;
    qint64 audioStop = 0;
    qint64 firstFrameIndex = 0;
    bool firstFramePending = true;
    QSharedPointer<SpecialSpeaker> specialSpeaker;
    QString speakerId;
    Layout layout = LayoutGrid;
    bool stripOnTop = true;
    double lastProgress = 0;
    QRect shareAreaTopStrip;
    QRect shareAreaSideStrip;
    QRect shareArea;
    QRect speakerArea;
    QPoint cursorPos{-1, -1};
    QRect cursorRect;
    QPixmap cursorPixmap;
    QImage shareImage;
    QTransform shareTransform;
    QRect shareTargetRect;
    QByteArray readBuffer;
    QString dumpPath;
    mutable QMutex pauseMutex;
    bool drawTimestamp = false;
    // At most one decoder per stream; a camera is decoded when a picture of it is shown.
    Vp8Streams vp8Streams;
    QMap<QString, Vp8Stream> decoders() const { return vp8Streams.decoders(); }
    // The cameras shown by the model as applied are decoded as they are read.
    void settleVp8Streams();
    int lastFrameIndex = 0;
    bool paused = false;
    QWaitCondition pauseCondition;

private:
    struct ReadState;
    bool readChunkBody(QIODevice& file, bool compressed, qint32& chunkSize, QByteArray& body);
    bool readChunkEvents(const QByteArray& body, qint32 chunkSize, ReadState& state, qint64 fileSize);
    void handlePauseMark(HeaderType type, qint64 timestamp, ReadState& state);
    void reportProgress(qint64 end, double ratio, qint64 base, qint64 fileSize);
    void closeFrame(int frameIndex);
    bool shouldStop();
    void reportCorrupted(int line, const QString& message);
    bool claimBytes(QDataStream& stream, qint64 length);
    bool markDamaged(qint64 length);
    bool readExactly(QDataStream& stream, char* target, qint64 length);
    bool readIntoBuffer(QDataStream& stream, qint64 length);
    bool readIntoArray(QDataStream& stream, qint32 length, QByteArray& out);
    bool readIdOrName(QDataStream& stream, qint32 length, QString& out);
    // getNextEvent without the JPEG decoding: such a picture waits in the record.
    Event readEvent(QDataStream& stream, HeaderType type);
    Event withPictureDecoded(Event event);
    Event withDecodedAheadPicture(Event event);
    Event withDecodingStarted(Event event);
    void startDecodingAhead(WaitingJpeg& jpeg);
    QImage takeDecodedAhead(const WaitingJpeg& jpeg);
    QImage jpegPicture(const WaitingJpeg& jpeg);
    Event decodeVideoFrame(QDataStream& stream, const QByteArray& fixed);
    Event decodeScreensharingVideoFrame(QDataStream& stream, const QByteArray& fixed);
    // The picture of readBuffer's VP8 frame; "<skipPrefix><key>" is logged when the stream
    // has no decoder for it.
    // Pictures larger than `canvasLimit` come reduced (an invalid size: none are).
    QImage decodeVp8(const QString& key, const QSize& size, bool keyFrame, qint32 dataSize,
                     const QString& skipPrefix, QSize canvasLimit);
    // Whether a camera picture of `id` may still be shown: the id is a participant or the
    // special speaker, or an event queued in the open frame may make it one.
    bool mayShowCamera(const QString& id) const;
    // Whether a camera picture of `id` is applied now rather than dropped.
    bool showsCamera(const QString& id) const;
    void noteJoiningId(const Event& event);
    // The picture of camera `id`'s kept VP8 frame `number`; what fails on the way is reported.
    QImage keptVp8Picture(const QString& id, quint64 number);
    Event withKeptVp8Picture(Event event);
    QImage letGoStandIn(QSize size);
    QSet<const Event*> hiddenCameraPictures() const;
    QList<Vp8Streams::Expected> expectedVp8Pictures(const QSet<const Event*>& hidden) const;
    bool isPictureNeeded(const Event& event, bool hidden) const;
    Event withoutWaitingPicture(Event event);
    void letGoOfHiddenPictures(HiddenPictures::Place place);
    void noteBuffer(qint64 size);

    EventObserver eventObserver;
    bool heldAtPausePoint = false;   // guarded by pauseMutex
    qint64 largestBuffer = 0;
    qint64 currentEventEnd = -1;      // device position where the event being decoded ends
    bool eventDamaged = false;        // a length field of the event did not fit
    qint64 damagedLength = 0;
    QImage standIn;                   // the last stand-in made for undecodable JPEG data
    QImage letGoPicture;              // the last stand-in made for a VP8 picture let go of
    QSet<QString> joiningIds;         // ids that queued, not yet applied events add as participant or speaker
    HiddenPictures hiddenPictures;    // the camera pictures of the open frame
    int picturesAhead = 0;            // JPEG pictures decoding or decoded ahead, not yet applied
    qint64 pixelsAhead = 0;           // and their pixels
    // Decodes JPEG pictures of queued events. Its tasks hold only their own data and result,
    // and it waits for them when destroyed.
    QThreadPool decodePool;
};
