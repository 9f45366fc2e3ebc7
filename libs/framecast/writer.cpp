#include "writer.h"

#include "consolelog.h"
#include "yuvconversion.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

#include <QMutexLocker>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

ConsoleLog& log()
{
    static ConsoleLog l(QStringLiteral("../../../libs/framecast/writer.cpp"));
    return l;
}

constexpr int kFrameRate = 20;
constexpr int kGopSize = 12;
constexpr int kAudioRate = 44100;
constexpr int kAudioBitRate = 128000;
constexpr int kPcmChunkSamples = 1024;      // input is resampled in pieces of this many samples
constexpr qint64 kSilenceChunkSamples = 0x100000;
constexpr int kMaxPcmChannels = 64;
constexpr unsigned long kQueueWaitMs = 200;
// Bands a picture's conversion to YUV is cut into: enough to take it off the reader's
// critical path, few enough to leave the cores to the encoder.
constexpr int kMaxConversionBands = 4;

QString libraryError(int code)
{
    char text[1024] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// A failure's message with the library's own words for its code.
QString withReason(const QString& message, int code)
{
    return message + QStringLiteral(": ") + libraryError(code);
}

AVChannelLayout monoLayout()
{
    AVChannelLayout layout;
    av_channel_layout_default(&layout, 1);
    return layout;
}

bool isPackedBgra(QImage::Format format)
{
    return format == QImage::Format_ARGB32 || format == QImage::Format_RGB32
        || format == QImage::Format_ARGB32_Premultiplied;
}

// Gives an empty frame YUV 4:2:0 buffers of the given size.
bool allocateYuvBuffers(AVFrame* picture, int width, int height)
{
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = width;
    picture->height = height;
    return av_frame_get_buffer(picture, 0) >= 0;
}

// A YUV 4:2:0 picture of the given size with buffers of its own, or null.
FramePtr allocateYuvPicture(int width, int height)
{
    FramePtr picture(av_frame_alloc());
    if (!picture || !allocateYuvBuffers(picture.get(), width, height))
        return {};
    return picture;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Creation, set-up and teardown

QSharedPointer<Writer> Writer::Create(int width, int height, const QString& videoPath,
                                      const QString& audioPath)
{
    QSharedPointer<Writer> writer(new Writer(width, height));
    if (writer->init(videoPath, audioPath) != 0) {
        writer->releaseMedia();
        return {};
    }
    writer->setObjectName(QStringLiteral("Writer thread"));
    return writer;
}

Writer::Writer(int width, int height)
    : width(width)
    , height(height)
    , conversionBands(std::clamp(QThread::idealThreadCount(), 1, kMaxConversionBands))
{
    conversionPool.setObjectName(QStringLiteral("Picture conversion"));
    conversionPool.setMaxThreadCount(std::max(conversionBands - 1, 1));
}

Writer::~Writer()
{
    if (isRunning()) {
        requestInterruption();
        resume();
        wait();
    }
    closeQueue();
    releaseMedia();
}

// Each step writes its own console line when it fails; the first failure ends the set-up.
int Writer::init(const QString& videoPath, const QString& audioPath)
{
    hasAudioFile = !audioPath.isEmpty();
    this->audioPath = audioPath;
    if (!checkPictureSize())
        return -1;
    int ret = createOutput();
    if (ret == 0)
        ret = addStreams();
    if (ret == 0)
        ret = openEncoders();
    if (ret == 0)
        ret = openOutputFile(videoPath);
    if (ret == 0)
        ret = allocatePicture();
    return ret;
}

// YUV 4:2:0 needs even sizes; others are refused here rather than in the encoder's set-up,
// whose failure path leaks inside libx264.
bool Writer::checkPictureSize() const
{
    if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0) {
        log().located(366, withReason(QStringLiteral("Invalid picture size %1x%2").arg(width).arg(height),
                                      AVERROR(EINVAL)));
        return false;
    }
    return true;
}

int Writer::createOutput()
{
    const AVOutputFormat* format = av_guess_format("mov", nullptr, nullptr);
    if (!format) {
        log().located(371, withReason(QStringLiteral("Could not find suitable output format"),
                                      AVERROR_MUXER_NOT_FOUND));
        return -1;
    }
    AVFormatContext* oc = nullptr;
    const int ret = avformat_alloc_output_context2(&oc, format, nullptr, nullptr);
    if (ret < 0 || !oc) {
        log().located(378, withReason(QStringLiteral("Memory error"), ret < 0 ? ret : AVERROR(ENOMEM)));
        return -1;
    }
    outputContext.reset(oc);
    return 0;
}

// The H.264 stream is stream 0; the audio file's copied streams, or the MP3 stream, follow.
// A failing audio file only loses the audio.
int Writer::addStreams()
{
    AVFormatContext* oc = outputContext.get();
    int ret = add_video_stream(&videoStream, oc, AV_CODEC_ID_H264);
    if (ret < 0) {
        log().located(389, withReason(QStringLiteral("Error adding video stream"), ret));
        return -1;
    }
    if (!hasAudioFile) {
        ret = add_audio_stream(&audioStream, oc, AV_CODEC_ID_MP3);
        if (ret < 0) {
            log().located(395, withReason(QStringLiteral("Error adding audio stream"), ret));
            return -1;
        }
        return 0;
    }
    ret = initAudioOnly();
    if (ret != 0)
        log().located(400, withReason(QStringLiteral("Init audio only failed") + QString::number(ret), audioFileError));
    // Nothing to copy: the audio file is closed at once.
    if (ret != 0 || oc->nb_streams < 2) {
        inputContext.reset();
        streamMapping.clear();
    }
    return 0;
}

int Writer::openEncoders()
{
    int ret = open_video(outputContext.get(), &videoStream);
    if (ret < 0) {
        log().located(407, withReason(QStringLiteral("Failed to open video"), ret));
        return ret;
    }
    if (!hasAudioFile) {
        ret = open_audio(outputContext.get(), &audioStream);
        if (ret < 0) {
            log().located(413, withReason(QStringLiteral("Failed to open audio"), ret));
            return ret;
        }
    }
    return 0;
}

// FFmpeg takes what comes before a ':' for a protocol name ("2024-05-06T10:00/a.m4a"); naming
// its file protocol makes every path a local file, whatever characters it holds.
static QByteArray localFileUrl(const QString& path)
{
    return QByteArrayLiteral("file:") + path.toUtf8();
}

int Writer::openOutputFile(const QString& videoPath)
{
    AVFormatContext* oc = outputContext.get();
    int ret = avio_open(&oc->pb, localFileUrl(videoPath).constData(), AVIO_FLAG_WRITE);
    if (ret < 0) {
        log().joined(420, withReason(QStringLiteral("Could not open '%1'").arg(videoPath), ret));
        return ret;
    }
    ret = avformat_write_header(oc, nullptr);
    if (ret < 0) {
        log().located(426, withReason(QStringLiteral("Error writting stream header"), ret));
        return ret;
    }
    headerWritten = true;
    return 0;
}

// The first YUV picture pictures are converted into; the producer makes more as the queue
// fills, and every encoded one is used again.
int Writer::allocatePicture()
{
    FramePtr yuvpic(av_frame_alloc());
    if (!yuvpic) {
        log().located(449, withReason(QStringLiteral("Failed to allocate frame for yuvpic"), AVERROR(ENOMEM)));
        return -1;
    }
    if (!allocateYuvBuffers(yuvpic.get(), width, height)) {
        log().located(457, withReason(QStringLiteral("Failed to get buffer for yuvpic"), AVERROR(ENOMEM)));
        return -1;
    }
    QMutexLocker lock(&queueMutex);
    sparePictures.push_back(std::move(yuvpic));
    return 0;
}

// Whether the MOV muxer accepts a stream with these parameters: the codec must have a MOV
// tag, and the muxer's own set-up must take it (some codecs that have a tag, such as Opus,
// are refused for MOV when the header would be written).
bool Writer::movCanCarry(const AVCodecParameters* par) const
{
    const AVOutputFormat* format = outputContext->oformat;
    if (avformat_query_codec(format, par->codec_id, FF_COMPLIANCE_NORMAL) != 1)
        return false;

    AVFormatContext* trial = nullptr;
    if (avformat_alloc_output_context2(&trial, format, nullptr, nullptr) < 0 || !trial)
        return false;
    OutputContextPtr owner(trial);
    AVStream* st = avformat_new_stream(trial, nullptr);
    if (!st || avcodec_parameters_copy(st->codecpar, par) < 0)
        return false;
    st->codecpar->codec_tag = 0;
    st->time_base = {1, par->sample_rate > 0 ? par->sample_rate : 90000};
    if (avio_open_dyn_buf(&trial->pb) < 0)
        return false;
    const bool accepted = avformat_init_output(trial, nullptr) >= 0;
    uint8_t* bytes = nullptr;
    avio_close_dyn_buf(trial->pb, &bytes);
    av_free(bytes);
    trial->pb = nullptr;
    return accepted;
}

// A failure notes the library's code in audioFileError, for the caller's line.
int Writer::initAudioOnly()
{
    inputContext.reset();
    streamMapping.clear();
    audioFileError = 0;

    const QByteArray url = localFileUrl(audioPath);
    AVFormatContext* ic = nullptr;
    int ret = avformat_open_input(&ic, url.constData(), nullptr, nullptr);
    if (ret < 0) {
        audioFileError = ret;
        log().joined(287, withReason(QStringLiteral("Could not open input file '%1'").arg(audioPath), ret));
        return -1;
    }
    inputContext.reset(ic);
    ret = avformat_find_stream_info(ic, nullptr);
    if (ret < 0) {
        audioFileError = ret;
        log().located(291, withReason(QStringLiteral("Failed to retrieve input stream information"), ret));
        return -1;
    }

    streamMapping.assign(ic->nb_streams, -1);
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const AVStream* in = ic->streams[i];
        const AVMediaType type = in->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO
            && type != AVMEDIA_TYPE_SUBTITLE)
            continue;
        // Cover art and other attached pictures are no part of the recording.
        if (in->disposition & AV_DISPOSITION_ATTACHED_PIC)
            continue;
        if (!movCanCarry(in->codecpar)) {
            log().located(306, QStringLiteral("Stream %1 left out: MOV cannot carry codec %2")
                                   .arg(i)
                                   .arg(QString::fromUtf8(avcodec_get_name(in->codecpar->codec_id))));
            continue;
        }
        AVStream* out = avformat_new_stream(outputContext.get(), nullptr);
        if (!out) {
            audioFileError = AVERROR(ENOMEM);
            log().located(312, withReason(QStringLiteral("Failed allocating output stream"), audioFileError));
            return AVERROR_UNKNOWN;
        }
        ret = avcodec_parameters_copy(out->codecpar, in->codecpar);
        if (ret < 0) {
            audioFileError = ret;
            log().located(318, withReason(QStringLiteral("Failed to copy codec parameters"), ret));
            return ret;
        }
        out->codecpar->codec_tag = 0;
        out->time_base = in->time_base;
        streamMapping[i] = out->index;
    }
    return 0;
}

// Console lines of the steps that add one encoded stream, and of the steps that open its
// encoder; the video and the MP3 stream carry the same messages at lines of their own.
struct Writer::StreamLines
{
    int codecNotFound;
    int noStream;
    int noEncoderContext;
};

struct Writer::OpenLines
{
    int openFailed;
    int copyFailed;
};

// The opening shared by both encoded streams: find the encoder, add the stream to the
// output and allocate the encoder's context. 0, or the library's code for the failure.
int Writer::addEncodedStream(OutputStream* ost, AVFormatContext* oc, AVCodecID codec_id,
                             const StreamLines& lines)
{
    const AVCodec* codec = avcodec_find_encoder(codec_id);
    if (!codec) {
        log().located(lines.codecNotFound, withReason(QStringLiteral("codec not found"), AVERROR_ENCODER_NOT_FOUND));
        return AVERROR_ENCODER_NOT_FOUND;
    }
    ost->st = avformat_new_stream(oc, nullptr);
    if (!ost->st) {
        log().located(lines.noStream, withReason(QStringLiteral("Could not alloc stream"), AVERROR(ENOMEM)));
        return AVERROR(ENOMEM);
    }
    ost->enc.reset(avcodec_alloc_context3(codec));
    if (!ost->enc) {
        log().located(lines.noEncoderContext,
                      withReason(QStringLiteral("Could not alloc an encoding context"), AVERROR(ENOMEM)));
        return AVERROR(ENOMEM);
    }
    if (oc->oformat->flags & AVFMT_GLOBALHEADER)
        ost->enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return 0;
}

int Writer::add_video_stream(OutputStream* ost, AVFormatContext* oc, AVCodecID codec_id)
{
    if (const int ret = addEncodedStream(ost, oc, codec_id, {707, 712, 717}); ret < 0)
        return ret;
    AVCodecContext* c = ost->enc.get();
    c->width = width;
    c->height = height;
    c->time_base = {1, kFrameRate};
    ost->st->time_base = c->time_base;
    c->framerate = {kFrameRate, 1};
    c->gop_size = kGopSize;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->thread_count = QThread::idealThreadCount();
    return 0;
}

int Writer::add_audio_stream(OutputStream* ost, AVFormatContext* oc, AVCodecID codec_id)
{
    if (const int ret = addEncodedStream(ost, oc, codec_id, {501, 507, 513}); ret < 0)
        return ret;
    AVCodecContext* c = ost->enc.get();
    c->sample_fmt = AV_SAMPLE_FMT_S16;
    c->sample_rate = kAudioRate;
    const AVChannelLayout mono = monoLayout();
    av_channel_layout_copy(&c->ch_layout, &mono);
    c->bit_rate = kAudioBitRate;
    c->time_base = {1, kAudioRate};
    ost->st->time_base = c->time_base;

    ost->swr.reset(swr_alloc());
    if (!ost->swr) {
        log().located(534, withReason(QStringLiteral("Error allocating the resampling context"), AVERROR(ENOMEM)));
        return AVERROR(ENOMEM);
    }
    SwrContext* swr = ost->swr.get();
    av_opt_set_chlayout(swr, "in_chlayout", &mono, 0);
    av_opt_set_chlayout(swr, "out_chlayout", &c->ch_layout, 0);
    av_opt_set_int(swr, "in_sample_rate", kAudioRate, 0);
    av_opt_set_int(swr, "out_sample_rate", c->sample_rate, 0);
    av_opt_set_sample_fmt(swr, "in_sample_fmt", AV_SAMPLE_FMT_S16, 0);
    av_opt_set_sample_fmt(swr, "out_sample_fmt", AV_SAMPLE_FMT_S16, 0);
    if (const int ret = swr_init(swr); ret < 0) {
        log().located(548, withReason(QStringLiteral("Error opening the resampling context"), ret));
        return ret;
    }
    return 0;
}

// Opens the record's encoder and copies its parameters into the record's stream.
int Writer::openEncoder(OutputStream* ost, const OpenLines& lines)
{
    int ret = avcodec_open2(ost->enc.get(), nullptr, nullptr);
    if (ret < 0) {
        log().located(lines.openFailed, withReason(QStringLiteral("could not open codec"), ret));
        return ret;
    }
    ret = avcodec_parameters_from_context(ost->st->codecpar, ost->enc.get());
    if (ret < 0) {
        log().located(lines.copyFailed, withReason(QStringLiteral("Could not copy the stream parameters"), ret));
        return ret;
    }
    return 0;
}

int Writer::open_video(AVFormatContext*, OutputStream* ost)
{
    return openEncoder(ost, {759, 766});
}

int Writer::open_audio(AVFormatContext*, OutputStream* ost)
{
    return openEncoder(ost, {604, 610});
}

void Writer::run()
{
    process();
    deinit();
}

void Writer::deinit()
{
    if (!outputContext || !headerWritten)
        return;
    AVFormatContext* oc = outputContext.get();

    if (audioStream.enc) {
        QMutexLocker lock(&audioMutex);
        encodePendingAudio(true);
        encode_audio_frame2(oc, &audioStream, nullptr);
        audioClosed = true;
    }
    write_video_frame(oc, &videoStream, nullptr);

    int ret;
    {
        QMutexLocker lock(&muxMutex);
        ret = av_write_trailer(oc);
    }
    if (ret < 0)
        reportFailure(472, withReason(QStringLiteral("Could not finish the video file"), ret));
    headerWritten = false;

    if (oc->pb) {
        ret = avio_closep(&oc->pb);
        if (ret < 0)
            reportFailure(476, withReason(QStringLiteral("Could not close the video file"), ret));
    }
    releaseMedia();
}

// Frees every media object that still exists; safe to call at any time after the thread has
// ended (or was never started), and any number of times.
void Writer::releaseMedia()
{
    {
        QMutexLocker lock(&audioMutex);
        audioClosed = true;
        audioFrame.reset();
        pendingAudio.clear();
    }
    {
        QMutexLocker lock(&queueMutex);
        frameQueue.clear();
        sparePictures.clear();
    }
    videoStream.enc.reset();
    audioStream.enc.reset();
    audioStream.swr.reset();
    videoStream.st = nullptr;
    audioStream.st = nullptr;
    inputContext.reset();
    streamMapping.clear();
    outputContext.reset();
}

// A failure whose console line and recorded reason are one text.
void Writer::reportFailure(int line, const QString& reason)
{
    log().located(line, reason);
    recordFailure(reason);
}

void Writer::recordFailure(const QString& reason)
{
    {
        QMutexLocker lock(&failureMutex);
        if (failed)
            return;
        failed = true;
    }
    emit error(reason);
}

// ---------------------------------------------------------------------------------------
// Frame queue and controls

namespace {
std::atomic<Writer::ProducerHook> producerHook{nullptr};
}

void Writer::setProducerHookForTests(ProducerHook hook)
{
    producerHook.store(hook);
}

void Writer::addVideoFrame(QImage image, qint64 timestamp, int repeat_times)
{
    if (const ProducerHook hook = producerHook.load())
        hook(this);
    FramePtr picture = convertPicture(image);
    if (!picture)
        return;
    QMutexLocker lock(&queueMutex);
    while (frameQueue.size() >= size_t(QueueCapacity) && !queueClosed)
        slotFreed.wait(&queueMutex);
    if (queueClosed)
        return;
    frameQueue.push_back({std::move(picture), timestamp, repeat_times});
    queueCondition.wakeAll();
}

void Writer::setNoMoreComing(bool value)
{
    QMutexLocker lock(&queueMutex);
    noMoreComing = value;
    queueCondition.wakeAll();
}

int Writer::queuedFrameCount() const
{
    QMutexLocker lock(&queueMutex);
    return int(frameQueue.size());
}

void Writer::pause()
{
    QMutexLocker lock(&pauseMutex);
    paused = true;
}

void Writer::resume()
{
    QMutexLocker lock(&pauseMutex);
    paused = false;
    pauseCondition.wakeAll();
    queueCondition.wakeAll();
}

void Writer::cancel()
{
    requestInterruption();
    QMutexLocker lock(&pauseMutex);
    if (paused) {
        paused = false;
        pauseCondition.wakeAll();
    }
    queueCondition.wakeAll();
}

void Writer::pauseIfNeeded()
{
    QMutexLocker lock(&pauseMutex);
    while (paused && !isInterruptionRequested())
        pauseCondition.wait(&pauseMutex);
}

// After the loop: no picture is accepted any more, producers waiting for a place return, and
// the pictures still queued are dropped.
void Writer::closeQueue()
{
    QMutexLocker lock(&queueMutex);
    queueClosed = true;
    frameQueue.clear();
    sparePictures.clear();
    slotFreed.wakeAll();
}

// The next picture, or false with *finished set when the loop should end (or unset when
// the 200 ms wait passed without a picture).
bool Writer::takeNextFrame(QueuedVideoFrame* frame, bool* finished)
{
    QMutexLocker lock(&queueMutex);
    *finished = false;
    if (!frameQueue.empty()) {
        *frame = std::move(frameQueue.front());
        frameQueue.pop_front();
        slotFreed.wakeOne();
        return true;
    }
    if (noMoreComing) {
        *finished = true;
        return false;
    }
    queueCondition.wait(&queueMutex, kQueueWaitMs);
    return false;
}

void Writer::process()
{
    // The set-up keeps the audio file open only when it has streams to copy.
    if (inputContext) {
        const int ret = writeAudioOnly();
        if (ret != 0)
            log().located(217, withReason(QStringLiteral("Error writing audio only file ") + QString::number(ret),
                                          audioFileError));
    }

    while (!isInterruptionRequested()) {
        pauseIfNeeded();
        QueuedVideoFrame frame;
        bool finished = false;
        if (takeNextFrame(&frame, &finished)) {
            encodePicture(frame);
            recyclePicture(std::move(frame.picture));
        } else if (finished)
            break;
    }
    closeQueue();
}

void Writer::encodePicture(const QueuedVideoFrame& frame)
{
    AVFrame* yuvpic = frame.picture.get();
    yuvpic->pts = frame.timestamp;
    for (int i = 0; i < frame.repeat_times; ++i) {
        if (isInterruptionRequested())
            return;
        pauseIfNeeded();
        if (isInterruptionRequested())
            return;
        if (const int ret = write_video_frame(outputContext.get(), &videoStream, yuvpic); ret < 0) {
            log().located(265, withReason(QStringLiteral("err with writing video yuvpic"), ret));
            return;
        }
        ++yuvpic->pts;
    }
}

// A YUV picture to convert into: a spare one when there is one, else a new one. Null once
// the queue is closed, or when memory runs out (a failure of the job).
FramePtr Writer::takeSparePicture()
{
    {
        QMutexLocker lock(&queueMutex);
        if (queueClosed)
            return {};
        if (!sparePictures.empty()) {
            FramePtr picture = std::move(sparePictures.back());
            sparePictures.pop_back();
            return picture;
        }
    }
    FramePtr picture = allocateYuvPicture(width, height);
    if (!picture)
        reportFailure(238, withReason(QStringLiteral("Out of memory while converting a picture"), AVERROR(ENOMEM)));
    return picture;
}

// An encoded picture is kept for the next conversion; the spares never outnumber the
// pictures the queue can hold.
void Writer::recyclePicture(FramePtr picture)
{
    QMutexLocker lock(&queueMutex);
    if (!queueClosed && sparePictures.size() < size_t(QueueCapacity))
        sparePictures.push_back(std::move(picture));
}

// The picture converted to YUV 4:2:0 on the caller's thread, or null when it is dropped.
// Pictures of another size are dropped; 32-bit pictures are read as they lie, others are
// converted first.
FramePtr Writer::convertPicture(const QImage& image)
{
    if (image.width() != width || image.height() != height) {
        log().located(246, QStringLiteral("Picture of %1x%2 dropped, expected %3x%4")
                               .arg(image.width())
                               .arg(image.height())
                               .arg(width)
                               .arg(height));
        return {};
    }
    FramePtr yuvpic = takeSparePicture();
    if (!yuvpic)
        return {};
    // The encoder may still hold a reference to a recycled picture: then it gets a buffer of
    // its own.
    if (const int ret = av_frame_make_writable(yuvpic.get()); ret < 0) {
        reportFailure(238, withReason(QStringLiteral("Out of memory while converting a picture"), ret));
        return {};
    }
    const QImage source = isPackedBgra(image.format())
                              ? image
                              : image.convertToFormat(QImage::Format_ARGB32);
    // libyuv's "ARGB" is Qt's ARGB32 byte order (blue, green, red, alpha in memory). It gives
    // the same BT.601 limited-range YUV 4:2:0 as FFmpeg's scaler, in a small part of its time.
    const YuvConversion::Planes planes{{yuvpic->data[0], yuvpic->data[1], yuvpic->data[2]},
                                       {yuvpic->linesize[0], yuvpic->linesize[1], yuvpic->linesize[2]}};
    YuvConversion::bgraToI420(source.constBits(), int(source.bytesPerLine()), planes, width, height,
                              conversionBands > 1 ? &conversionPool : nullptr, conversionBands);
    return yuvpic;
}

int Writer::write_video_frame(AVFormatContext* oc, OutputStream* ost, AVFrame* frame)
{
    const int ret = avcodec_send_frame(ost->enc.get(), frame);
    if (ret < 0) {
        reportFailure(782, withReason(QStringLiteral("Error submitting a frame for encoding"), ret));
        return ret;
    }
    // Every picture stands for exactly one frame, the last one included.
    return receivePackets(oc, ost, {"video", 790, 803, true, 1});
}

// Hands one packet to the muxer; the PCM path may do so from another thread.
int Writer::muxPacket(AVFormatContext* oc, AVPacket* packet)
{
    QMutexLocker lock(&muxMutex);
    return av_interleaved_write_frame(oc, packet);
}

// Takes every packet the record's encoder has ready and writes it into the record's stream:
// 0 when the encoder wants more input, 1 after its last packet, else the library's code.
// The record's packet is used again for every one (the muxer leaves it blank, even when it
// fails); the MP3 stream's is only touched under audioMutex.
int Writer::receivePackets(AVFormatContext* oc, OutputStream* ost, const PacketLines& lines)
{
    const QLatin1String kind(lines.kind);
    if (!ost->packet)
        ost->packet.reset(av_packet_alloc());
    AVPacket* packet = ost->packet.get();
    if (!packet) {
        reportFailure(lines.encodeFailed,
                      withReason(QStringLiteral("Out of memory while encoding %1").arg(kind), AVERROR(ENOMEM)));
        return AVERROR(ENOMEM);
    }
    for (;;) {
        int ret = avcodec_receive_packet(ost->enc.get(), packet);
        if (ret == AVERROR(EAGAIN))
            return 0;
        if (ret == AVERROR_EOF)
            return 1;
        if (ret < 0) {
            reportFailure(lines.encodeFailed, withReason(QStringLiteral("Error encoding a %1 frame").arg(kind), ret));
            return ret;
        }
        if (lines.packetDuration > 0)
            packet->duration = lines.packetDuration;
        av_packet_rescale_ts(packet, ost->enc->time_base, ost->st->time_base);
        packet->stream_index = ost->st->index;
        ret = muxPacket(oc, packet);
        if (ret < 0) {
            const QString message = QStringLiteral("Error while writing %1 frame").arg(kind);
            if (lines.writeFailedJoined)
                log().joined(lines.writeFailed, withReason(message + QLatin1Char(' ') + QString::number(ret), ret));
            else
                log().located(lines.writeFailed, withReason(message, ret));
            recordFailure(withReason(message, ret));
            return ret;
        }
        av_packet_unref(packet);
    }
}

// Copies every packet of the audio file's copied streams, each to its own output stream.
// MOV takes a stream's packets only with growing time stamps: a packet that does not come
// after the one before it in its stream (a file of two recordings joined end to end starts
// again near 0) is left out, and one line counts them. Any other failure ends the copy and
// keeps what was copied: an audio file can cost only the audio, never the video. A failure
// notes the library's code in audioFileError, for the caller's line.
int Writer::writeAudioOnly()
{
    AVFormatContext* ic = inputContext.get();
    audioFileError = 0;
    if (isInterruptionRequested())
        return 0;

    PacketPtr packet(av_packet_alloc());
    if (!packet) {
        audioFileError = AVERROR(ENOMEM);
        return -1;
    }
    // Per output stream: the decoding time stamp of the last packet written.
    std::vector<int64_t> lastDts(outputContext->nb_streams, AV_NOPTS_VALUE);
    qint64 leftOut = 0;
    auto reportLeftOut = [&leftOut] {
        if (leftOut > 0)
            log().located(99, QStringLiteral("Left out %1 packets of the audio file whose time stamps go back")
                                  .arg(leftOut));
    };
    int ret = 0;
    for (;;) {
        pauseIfNeeded();
        ret = av_read_frame(ic, packet.get());
        if (ret < 0)
            break;
        // Streams that appear while reading have no entry: they are not copied.
        const unsigned index = unsigned(packet->stream_index);
        const int outIndex = index < streamMapping.size() ? streamMapping[index] : -1;
        if (outIndex >= 0) {
            const AVStream* in = ic->streams[index];
            const AVStream* out = outputContext->streams[outIndex];
            packet->stream_index = outIndex;
            const auto rounding = AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX);
            packet->pts = av_rescale_q_rnd(packet->pts, in->time_base, out->time_base, rounding);
            packet->dts = av_rescale_q_rnd(packet->dts, in->time_base, out->time_base, rounding);
            packet->duration = av_rescale_q(packet->duration, in->time_base, out->time_base);
            packet->pos = -1;
            const int64_t dts = packet->dts;
            if (dts != AV_NOPTS_VALUE && lastDts[outIndex] != AV_NOPTS_VALUE && dts <= lastDts[outIndex]) {
                ++leftOut;
            } else {
                ret = muxPacket(outputContext.get(), packet.get());
                if (ret < 0) {
                    log().located(95, withReason(QStringLiteral("Error muxing packet"), ret));
                    break;
                }
                if (dts != AV_NOPTS_VALUE)
                    lastDts[outIndex] = dts;
            }
        }
        av_packet_unref(packet.get());
        if (isInterruptionRequested()) {
            reportLeftOut();
            return 0;
        }
    }
    av_packet_unref(packet.get());
    inputContext.reset();
    streamMapping.clear();
    reportLeftOut();
    if (ret == AVERROR_EOF)
        return 0;
    audioFileError = ret;
    log().joined(103, withReason(QStringLiteral("Error occurred: %1").arg(ret), ret));
    return -1;
}

// ---------------------------------------------------------------------------------------
// PCM path into the MP3 stream

void Writer::addAudioFrame(const void* audio_data, int bits_per_sample, int sample_rate,
                           size_t number_of_channels, size_t number_of_frames)
{
    // Only a writer without an audio file has the MP3 encoder.
    QMutexLocker lock(&audioMutex);
    if (audioClosed || !audioStream.enc || !audio_data || number_of_frames == 0)
        return;
    // Only signed 16-bit interleaved samples are understood.
    if (bits_per_sample != 16 || sample_rate <= 0 || number_of_channels == 0
        || number_of_channels > size_t(kMaxPcmChannels))
        return;
    const int channels = int(number_of_channels);
    if (!configureResampler(sample_rate, channels))
        return;

    const auto* bytes = static_cast<const uint8_t*>(audio_data);
    const size_t bytesPerSample = size_t(channels) * 2;
    size_t remaining = number_of_frames;
    while (remaining > 0 && !audioClosed) {
        const int chunk = int(std::min<size_t>(remaining, kPcmChunkSamples));
        resampleInto(bytes, chunk);
        bytes += size_t(chunk) * bytesPerSample;
        remaining -= size_t(chunk);
        encodePendingAudio(false);
    }
}

int Writer::pendingAudioSamples() const
{
    QMutexLocker lock(&audioMutex);
    return int(pendingAudio.size() / 2);
}

void Writer::addAudioSilence(qint64 duration)
{
    if (duration <= 0)
        return;
    qint64 samples = qint64(double(duration) * 44.1);
    if (samples <= 0)
        return;
    const QByteArray silence(int(std::min(samples, kSilenceChunkSamples)) * 2, '\0');
    while (samples > 0) {
        const qint64 chunk = std::min(samples, kSilenceChunkSamples);
        addAudioFrame(silence.constData(), 16, kAudioRate, 1, size_t(chunk));
        samples -= chunk;
    }
}

// Makes the resampler convert from the given input format, once per change of format. Samples
// still held by the resampler for the previous format are moved to pendingAudio first.
bool Writer::configureResampler(int sampleRate, int channels)
{
    if (sampleRate == audioSampleRate && channels == audioChannels && audioBits == 16)
        return true;
    if (audioSampleRate != 0)
        flushResampler();

    SwrContext* swr = audioStream.swr.get();
    AVCodecContext* enc = audioStream.enc.get();
    AVChannelLayout inLayout;
    av_channel_layout_default(&inLayout, channels);
    swr_close(swr);
    av_opt_set_sample_fmt(swr, "in_sample_fmt", AV_SAMPLE_FMT_S16, 0);
    av_opt_set_sample_fmt(swr, "out_sample_fmt", AV_SAMPLE_FMT_S16, 0);
    av_opt_set_int(swr, "in_sample_rate", sampleRate, 0);
    av_opt_set_int(swr, "out_sample_rate", enc->sample_rate, 0);
    av_opt_set_chlayout(swr, "in_chlayout", &inLayout, 0);
    av_opt_set_chlayout(swr, "out_chlayout", &enc->ch_layout, 0);
    av_channel_layout_uninit(&inLayout);
    if (const int ret = swr_init(swr); ret < 0) {
        log().located(679, withReason(QStringLiteral("Error opening the resampling context"), ret));
        audioBits = audioSampleRate = audioChannels = 0;
        return false;
    }
    audioBits = 16;
    audioSampleRate = sampleRate;
    audioChannels = channels;
    return true;
}

void Writer::resampleInto(const uint8_t* data, int samples)
{
    SwrContext* swr = audioStream.swr.get();
    const int capacity = swr_get_out_samples(swr, samples);
    if (capacity <= 0)
        return;
    const qsizetype oldSize = pendingAudio.size();
    pendingAudio.resize(oldSize + qsizetype(capacity) * 2);
    uint8_t* out = reinterpret_cast<uint8_t*>(pendingAudio.data() + oldSize);
    const uint8_t* in = data;
    const int produced = swr_convert(swr, &out, capacity, data ? &in : nullptr, data ? samples : 0);
    pendingAudio.resize(oldSize + qsizetype(std::max(produced, 0)) * 2);
}

void Writer::flushResampler()
{
    if (audioStream.swr && swr_is_initialized(audioStream.swr.get()))
        resampleInto(nullptr, 0);
}

// Encodes every complete encoder frame that is pending; with `final`, also the resampler's
// remaining samples and the last, shorter frame.
void Writer::encodePendingAudio(bool final)
{
    AVCodecContext* enc = audioStream.enc.get();
    if (!enc)
        return;
    if (final)
        flushResampler();
    const int frameSamples = enc->frame_size > 0 ? enc->frame_size : kPcmChunkSamples;
    if (!audioFrame || audioFrameSamples != frameSamples) {
        audioFrame = alloc_audio_frame(AV_SAMPLE_FMT_S16, enc->ch_layout, enc->sample_rate, frameSamples);
        if (!audioFrame)
            return;
        audioFrameSamples = frameSamples;
    }
    qsizetype offset = 0;
    while (pendingAudio.size() - offset >= qsizetype(frameSamples) * 2) {
        if (av_frame_make_writable(audioFrame.get()) < 0)
            break;
        std::memcpy(audioFrame->data[0], pendingAudio.constData() + offset, size_t(frameSamples) * 2);
        offset += qsizetype(frameSamples) * 2;
        if (encode_audio_frame2(outputContext.get(), &audioStream, audioFrame.get()) < 0)
            break;
    }
    if (final && pendingAudio.size() - offset > 0) {
        const int rest = int((pendingAudio.size() - offset) / 2);
        FramePtr last = alloc_audio_frame(AV_SAMPLE_FMT_S16, enc->ch_layout, enc->sample_rate, rest);
        if (last) {
            std::memcpy(last->data[0], pendingAudio.constData() + offset, size_t(rest) * 2);
            encode_audio_frame2(outputContext.get(), &audioStream, last.get());
        }
        offset = pendingAudio.size();
    }
    pendingAudio.remove(0, offset);
}

int Writer::encode_audio_frame2(AVFormatContext* oc, OutputStream* ost, AVFrame* frame)
{
    if (frame) {
        frame->pts = audioPts;
        audioPts += frame->nb_samples;
    }
    const int ret = avcodec_send_frame(ost->enc.get(), frame);
    if (ret < 0) {
        log().joined(629, withReason(QStringLiteral("Error submitting a frame for encoding %1").arg(ret), ret));
        recordFailure(withReason(QStringLiteral("Error submitting audio for encoding"), ret));
        return ret;
    }
    return receivePackets(oc, ost, {"audio", 637, 647, false, 0});
}

FramePtr Writer::alloc_audio_frame(AVSampleFormat sample_fmt, const AVChannelLayout& layout,
                                   int sample_rate, int nb_samples)
{
    FramePtr frame(av_frame_alloc());
    if (!frame) {
        log().located(576, withReason(QStringLiteral("Error allocating an audio frame"), AVERROR(ENOMEM)));
        return nullptr;
    }
    frame->format = sample_fmt;
    av_channel_layout_copy(&frame->ch_layout, &layout);
    frame->sample_rate = sample_rate;
    frame->nb_samples = nb_samples;
    if (nb_samples > 0) {
        const int ret = av_frame_get_buffer(frame.get(), 0);
        if (ret < 0) {
            log().located(586, QStringLiteral("Error allocating an audio buffer"));
            log().located(590, libraryError(ret));
            return nullptr;
        }
    }
    return frame;
}
