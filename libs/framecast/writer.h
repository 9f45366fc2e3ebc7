#pragma once

#include "writerresources.h"

#include <QByteArray>
#include <QImage>
#include <QMutex>
#include <QSharedPointer>
#include <QString>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

// One picture on its way from the reader to the encoder, already in the encoder's YUV 4:2:0
// (a 1920x1080 picture takes 3 MB in the queue instead of the canvas's 8 MB).
struct QueuedVideoFrame
{
    FramePtr picture;
    qint64 timestamp = 0;  // frame index in 1/20 s
    int repeat_times = 0;  // how many consecutive frames the picture stands for
};

// The encoder thread of one conversion job: turns pictures into an H.264 stream inside a
// MOV file and puts the job's audio beside it (the audio file's streams copied as they are,
// or, without an audio file, an MP3 stream fed through addAudioFrame/addAudioSilence).
//
// Life: Create() sets up the file and writes its header; start() runs the copy of the audio
// file and then the encoding loop; the loop ends when setNoMoreComing(true) was called and
// the queue is empty, or at once after cancel(); the trailer is written before finished().
// The first fatal failure while writing (encoding, muxing the video or the MP3 stream,
// trailer, closing the file) is reported once through error(reason). The audio file can cost
// only its audio: a failure to open or copy it is a console line, and the video goes on.
class Writer : public QThread
{
    Q_OBJECT
public:
    struct OutputStream
    {
        AVStream* st = nullptr;   // owned by the output context
        CodecContextPtr enc;      // the stream's encoder
        ResamplerPtr swr;         // only the MP3 stream has one
        PacketPtr packet;         // made on first use, then used for every packet of the stream
    };

    // Pictures that may wait in the queue before the producer is held back.
    static constexpr int QueueCapacity = 20;

    // A set-up writer whose output file is open and whose header is written; null when the
    // set-up failed (every media object made so far is released again).
    static QSharedPointer<Writer> Create(int width, int height, const QString& videoPath,
                                         const QString& audioPath);

    Writer(int width, int height);
    // Stops and joins a thread that is still running, then releases every media object.
    ~Writer() override;

    // The producer has finished: the loop ends once the queue is empty.
    void setNoMoreComing(bool value);

    // Tests: a function that every addVideoFrame call runs first, on the producer's thread,
    // so a test can hold a producer inside the call. None in the program.
    using ProducerHook = void (*)(Writer* writer);
    static void setProducerHookForTests(ProducerHook hook);

    // Pictures waiting in the queue right now.
    int queuedFrameCount() const;
    // PCM samples (44100 Hz mono) handed over and not yet encoded.
    int pendingAudioSamples() const;

signals:
    void error(const QString& reason = QString());

public slots:
    // Producer side (direct connection, runs on the producer's thread): converts the picture
    // to YUV on the caller's thread and queues it, blocking while QueueCapacity pictures
    // wait. A picture of another size is dropped with a console line. Once the writer's loop
    // has ended the picture is dropped and the call returns at once.
    void addVideoFrame(QImage image, qint64 timestamp, int repeat_times);
    // PCM for the MP3 stream (writers without an audio file only): signed 16-bit
    // interleaved samples; number_of_frames counts samples per channel. Calls must come
    // from one thread at a time and end before the writer's loop ends.
    void addAudioFrame(const void* audio_data, int bits_per_sample, int sample_rate,
                       size_t number_of_channels, size_t number_of_frames);
    // `duration` milliseconds of silence at 44100 Hz mono; nothing for 0 or less.
    void addAudioSilence(qint64 duration);
    void pause();
    void resume();
    // Ends the loop before its next picture; a paused writer is released.
    void cancel();

protected:
    void run() override;

private:
    struct StreamLines;
    struct OpenLines;
    // What receivePackets writes for one encoder: its kind ("video", "audio") in the
    // messages, their line numbers, and the duration every packet gets (0: the encoder's).
    struct PacketLines
    {
        const char* kind;
        int encodeFailed;
        int writeFailed;
        bool writeFailedJoined;
        int64_t packetDuration;
    };

    int init(const QString& videoPath, const QString& audioPath);
    bool checkPictureSize() const;
    int createOutput();
    int addStreams();
    int openEncoders();
    int openOutputFile(const QString& videoPath);
    int allocatePicture();
    int initAudioOnly();
    bool movCanCarry(const AVCodecParameters* par) const;
    int addEncodedStream(OutputStream* ost, AVFormatContext* oc, AVCodecID codec_id,
                         const StreamLines& lines);
    int add_video_stream(OutputStream* ost, AVFormatContext* oc, AVCodecID codec_id);
    int add_audio_stream(OutputStream* ost, AVFormatContext* oc, AVCodecID codec_id);
    int openEncoder(OutputStream* ost, const OpenLines& lines);
    int open_video(AVFormatContext* oc, OutputStream* ost);
    int open_audio(AVFormatContext* oc, OutputStream* ost);
    void deinit();
    void releaseMedia();

    void process();
    void pauseIfNeeded();
    void closeQueue();
    bool takeNextFrame(QueuedVideoFrame* frame, bool* finished);
    void encodePicture(const QueuedVideoFrame& frame);
    FramePtr takeSparePicture();
    void recyclePicture(FramePtr picture);
    FramePtr convertPicture(const QImage& image);
    int writeAudioOnly();
    int write_video_frame(AVFormatContext* oc, OutputStream* ost, AVFrame* frame);
    int receivePackets(AVFormatContext* oc, OutputStream* ost, const PacketLines& lines);
    int muxPacket(AVFormatContext* oc, AVPacket* packet);

    bool configureResampler(int sampleRate, int channels);
    void resampleInto(const uint8_t* data, int samples);
    void flushResampler();
    void encodePendingAudio(bool final);
    int encode_audio_frame2(AVFormatContext* oc, OutputStream* ost, AVFrame* frame);
    FramePtr alloc_audio_frame(AVSampleFormat sample_fmt, const AVChannelLayout& layout,
                               int sample_rate, int nb_samples);

    void recordFailure(const QString& reason);
    void reportFailure(int line, const QString& reason);

    // The PCM path's state (audioBits to audioFrameSamples, pendingAudio, audioFrame,
    // audioPts, audioClosed) is guarded by audioMutex. audioBits, audioSampleRate and
    // audioChannels describe the resampler's input (all 0 until the first PCM arrives),
    // audioFrameSamples the size audioFrame was made for.
    int audioBits = 0;
    int audioSampleRate = 0;
    int audioChannels = 0;
    int audioFrameSamples = 0;
    bool hasAudioFile = false;
    int width = 0;
    int height = 0;
    QByteArray pendingAudio;  // 44100 Hz mono signed 16-bit samples not yet encoded
    OutputStream videoStream;
    OutputStream audioStream;
    OutputContextPtr outputContext;
    bool headerWritten = false;
    FramePtr audioFrame;
    int64_t audioPts = 1;
    bool audioClosed = false;
    mutable QMutex audioMutex;
    InputContextPtr inputContext;
    int audioFileError = 0;  // library code of the audio file's last failure (set-up or copy)
    std::vector<int> streamMapping;  // per input stream: output stream index, or -1

    QMutex pauseMutex;
    bool paused = false;
    QWaitCondition pauseCondition;

    // frameQueue, sparePictures and queueClosed are guarded by queueMutex. Encoded pictures
    // go back to sparePictures, so a job allocates its YUV buffers once.
    std::deque<QueuedVideoFrame> frameQueue;
    std::vector<FramePtr> sparePictures;
    mutable QMutex queueMutex;
    QWaitCondition queueCondition;  // the writer waits for pictures
    QWaitCondition slotFreed;       // producers wait for a free place
    QMutex muxMutex;
    bool noMoreComing = false;
    bool queueClosed = false;
    QString audioPath;

    QMutex failureMutex;
    bool failed = false;

    // Helpers of the producer's picture conversion: it converts one band of each picture
    // itself and the pool the others (no pool with a single band).
    int conversionBands = 1;
    QThreadPool conversionPool;
};
