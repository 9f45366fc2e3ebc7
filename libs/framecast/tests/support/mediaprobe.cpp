/*
 * Opens a media file with libavformat, records each stream's parameters and counts its packets,
 * and later reopens the same path to decode one video stream into QImages or one audio stream into
 * a summary with an RMS level. open must run first: the decoding calls reopen the file from
 * m_path, and every call clears and then reports failures through m_error. Decoding goes through
 * decodeStream, which feeds one stream's packets to a decoder and hands each decoded frame to a
 * callback. That callback can stop decoding early, or end it with an error by setting the shared
 * error string.
 */
#include "mediaprobe.h"

#include "writerresources.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/samplefmt.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <memory>

namespace {

using FormatPtr = InputContextPtr;

// Lets unique_ptr free a scaler context; forEachVideoFrame swaps contexts through it on every
// frame.
struct ScalerDeleter
{
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using ScalerPtr = std::unique_ptr<SwsContext, ScalerDeleter>;

QString avError(int code)
{
    // AV_ERROR_MAX_STRING_SIZE is the buffer size libavutil documents for av_strerror, so the
    // message always fits.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

FormatPtr openInput(const QString& path, QString* error)
{
    AVFormatContext* raw = nullptr;
    int ret = avformat_open_input(&raw, path.toUtf8().constData(), nullptr, nullptr);
    if (ret < 0) {
        *error = QStringLiteral("cannot open %1: %2").arg(path, avError(ret));
        return nullptr;
    }
    // The context is wrapped before probing, so the early return below still closes the input.
    FormatPtr ctx(raw);
    ret = avformat_find_stream_info(ctx.get(), nullptr);
    if (ret < 0) {
        *error = QStringLiteral("no stream info in %1: %2").arg(path, avError(ret));
        return nullptr;
    }
    return ctx;
}

// Decodes stream `index` of an opened file from its start, handing every decoded frame to
// `onFrame` (which returns false to stop early). False with *error set on a failure.
bool decodeStream(AVFormatContext* ctx, int index, const std::function<bool(AVFrame*)>& onFrame,
                  QString* error)
{
    const AVStream* st = ctx->streams[index];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) {
        *error = QStringLiteral("no decoder for %1").arg(avcodec_get_name(st->codecpar->codec_id));
        return false;
    }
    CodecContextPtr dec(avcodec_alloc_context3(codec));
    if (!dec || avcodec_parameters_to_context(dec.get(), st->codecpar) < 0) {
        *error = QStringLiteral("no decoder context");
        return false;
    }
    // Lets the decoder report timestamps in the stream's own time base, which the callers convert
    // with st->time_base.
    dec->pkt_timebase = st->time_base;
    int ret = avcodec_open2(dec.get(), codec, nullptr);
    if (ret < 0) {
        *error = QStringLiteral("cannot open decoder: %1").arg(avError(ret));
        return false;
    }

    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    bool keepGoing = true;
    // Takes every frame the decoder has ready; false on a decoding error.
    auto receive = [&]() -> bool {
        while (keepGoing) {
            const int r = avcodec_receive_frame(dec.get(), frame.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return true;
            if (r < 0) {
                *error = QStringLiteral("decoding failed: %1").arg(avError(r));
                return false;
            }
            keepGoing = onFrame(frame.get());
            av_frame_unref(frame.get());
            // A callback may set *error without asking to stop (decodeAudio does this on an
            // unknown sample format); this check turns that into a failure.
            if (!error->isEmpty())
                return false;
        }
        return true;
    };

    // Packets of other streams are read and dropped so the demuxer keeps moving through the file.
    while (keepGoing && av_read_frame(ctx, packet.get()) >= 0) {
        if (packet->stream_index == index) {
            ret = avcodec_send_packet(dec.get(), packet.get());
            av_packet_unref(packet.get());
            if (ret < 0 && ret != AVERROR(EAGAIN)) {
                *error = QStringLiteral("decoding failed: %1").arg(avError(ret));
                return false;
            }
            if (!receive())
                return false;
        } else {
            av_packet_unref(packet.get());
        }
    }
    // A callback that asked to stop gets success without draining the frames still buffered in the
    // decoder.
    if (!keepGoing)
        return true;
    // A null packet puts the decoder into draining mode, so receive collects the buffered frames
    // until AVERROR_EOF.
    avcodec_send_packet(dec.get(), nullptr);   // flush the decoder
    return receive();
}

// Sum of squares of the samples of one decoded audio frame (full scale 1.0), for the
// sample formats the converter's files decode to; false for any other format.
bool addSquares(const AVFrame* frame, double* sumSquares, qint64* values)
{
    const int channels = frame->ch_layout.nb_channels;
    const bool planar = av_sample_fmt_is_planar(AVSampleFormat(frame->format));
    const int planes = planar ? channels : 1;
    // For stereo with 1024 samples, packed data is one plane of 2048 interleaved values and planar
    // data is two planes of 1024, so values counts every channel's samples either way.
    const int perPlane = planar ? frame->nb_samples : frame->nb_samples * channels;
    for (int p = 0; p < planes; ++p) {
        for (int i = 0; i < perPlane; ++i) {
            double v = 0;
            switch (frame->format) {
            case AV_SAMPLE_FMT_FLT:
            case AV_SAMPLE_FMT_FLTP:
                v = reinterpret_cast<const float*>(frame->extended_data[p])[i];
                break;
            case AV_SAMPLE_FMT_S16:
            case AV_SAMPLE_FMT_S16P:
                // Dividing by 32768 maps the 16-bit range onto roughly -1.0 to 1.0; for example,
                // -32768 becomes -1.0.
                v = reinterpret_cast<const qint16*>(frame->extended_data[p])[i] / 32768.0;
                break;
            default:
                return false;
            }
            *sumSquares += v * v;
        }
        *values += perPlane;
    }
    return true;
}

// The requested stream when it is of the given type, or the best one of that type when
// `requested` is -1; -1 with *error set when there is none.
int pickStream(AVFormatContext* ctx, AVMediaType type, int requested, QString* error)
{
    // A caller-given index is checked against nb_streams and the media type, just like a
    // best-stream result, so a wrong index fails here rather than in decodeStream.
    const int index = requested < 0 ? av_find_best_stream(ctx, type, -1, -1, nullptr, 0) : requested;
    if (index < 0 || unsigned(index) >= ctx->nb_streams || ctx->streams[index]->codecpar->codec_type != type) {
        *error = QStringLiteral("no %1 stream").arg(QString::fromLatin1(av_get_media_type_string(type)));
        return -1;
    }
    return index;
}

double rationalValue(AVRational r)
{
    // A zero denominator, which libavformat uses for an unknown rate, gives 0 instead of a
    // division by zero.
    return r.den ? av_q2d(r) : 0.0;
}

} // namespace

// The format context is closed on return, so later decoding calls reopen from m_path; the whole
// file is read once here only to count packets.
bool MediaProbe::open(const QString& path)
{
    m_path = path;
    m_error.clear();
    m_streams.clear();
    FormatPtr ctx = openInput(path, &m_error);
    if (!ctx)
        return false;

    m_formatName = QString::fromUtf8(ctx->iformat->name);
    // ctx->duration is in AV_TIME_BASE units (microseconds); an unknown or non-positive duration
    // becomes 0.
    m_durationSeconds = ctx->duration > 0 ? double(ctx->duration) / AV_TIME_BASE : 0.0;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* st = ctx->streams[i];
        const AVCodecParameters* par = st->codecpar;
        Stream s;
        s.index = int(i);
        s.codecName = QString::fromUtf8(avcodec_get_name(par->codec_id));
        const char* type = av_get_media_type_string(par->codec_type);
        s.mediaType = type ? QString::fromUtf8(type) : QStringLiteral("unknown");
        s.width = par->width;
        s.height = par->height;
        s.timeBaseNum = st->time_base.num;
        s.timeBaseDen = st->time_base.den;
        s.averageFrameRate = rationalValue(st->avg_frame_rate);
        s.realFrameRate = rationalValue(st->r_frame_rate);
        s.duration = st->duration != AV_NOPTS_VALUE ? st->duration : 0;
        // For example, 180000 ticks in a 1/90000 time base gives 2.0 seconds; an unknown duration
        // gives 0.
        s.durationSeconds = s.duration * rationalValue(st->time_base);
        s.startTime = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        s.sampleRate = par->sample_rate;
        s.channels = par->ch_layout.nb_channels;
        m_streams.append(s);
    }

    PacketPtr packet(av_packet_alloc());
    while (av_read_frame(ctx.get(), packet.get()) >= 0) {
        if (packet->stream_index >= 0 && packet->stream_index < m_streams.size())
            ++m_streams[packet->stream_index].packetCount;
        av_packet_unref(packet.get());
    }
    return true;
}

// The pointer points into m_streams, which the next open clears, so it must not be kept across
// calls to open.
const MediaProbe::Stream* MediaProbe::firstStream(const QString& mediaType) const
{
    for (const Stream& s : m_streams) {
        if (s.mediaType == mediaType)
            return &s;
    }
    return nullptr;
}

bool MediaProbe::forEachVideoFrame(const std::function<bool(const Frame&)>& visitor, int streamIndex,
                                   QSize scaleTo)
{
    m_error.clear();
    FormatPtr ctx = openInput(m_path, &m_error);
    if (!ctx)
        return false;
    streamIndex = pickStream(ctx.get(), AVMEDIA_TYPE_VIDEO, streamIndex, &m_error);
    if (streamIndex < 0)
        return false;
    const AVStream* st = ctx->streams[streamIndex];
    ScalerPtr scaler;
    return decodeStream(ctx.get(), streamIndex, [&](AVFrame* frame) {
        // An invalid scaleTo, such as a default-constructed QSize, keeps each frame's own size.
        const QSize out = scaleTo.isValid() ? scaleTo : QSize(frame->width, frame->height);
        // sws_getCachedContext returns the same context while the source and target parameters
        // stay the same; otherwise it frees it and builds a new one. That is why ownership is
        // released into the call and taken back.
        scaler.reset(sws_getCachedContext(scaler.release(), frame->width, frame->height,
                                          AVPixelFormat(frame->format), out.width(), out.height(),
                                          AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!scaler) {
            m_error = QStringLiteral("no scaler");
            return false;
        }
        Frame f;
        // On little-endian hosts, QImage RGB32 pixels lie in memory as B, G, R, A bytes, the same
        // order as AV_PIX_FMT_BGRA, so sws_scale writes straight into the image.
        f.image = QImage(out, QImage::Format_RGB32);
        uint8_t* dst[4] = {f.image.bits(), nullptr, nullptr, nullptr};
        int dstStride[4] = {int(f.image.bytesPerLine()), 0, 0, 0};
        sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, dst, dstStride);
        // For example, pts 3003 in a 1/30000 time base gives 0.1001 seconds.
        f.pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
        f.seconds = f.pts * av_q2d(st->time_base);
        return visitor(f);
    }, &m_error);
}

bool MediaProbe::decodeAudio(AudioSummary* summary, int streamIndex)
{
    *summary = {};
    m_error.clear();
    FormatPtr ctx = openInput(m_path, &m_error);
    if (!ctx)
        return false;
    streamIndex = pickStream(ctx.get(), AVMEDIA_TYPE_AUDIO, streamIndex, &m_error);
    if (streamIndex < 0)
        return false;
    summary->codecName = QString::fromUtf8(avcodec_get_name(ctx->streams[streamIndex]->codecpar->codec_id));
    double sumSquares = 0;
    qint64 values = 0;
    // The callback never stops early; an unknown format sets m_error, and decodeStream sees that
    // after the frame and fails.
    const bool ok = decodeStream(ctx.get(), streamIndex, [&](AVFrame* frame) {
        summary->samples += frame->nb_samples;
        // The rate and channel count come from the last decoded frame.
        summary->sampleRate = frame->sample_rate;
        summary->channels = frame->ch_layout.nb_channels;
        if (!addSquares(frame, &sumSquares, &values))
            m_error = QStringLiteral("unexpected sample format %1").arg(frame->format);
        return true;
    }, &m_error);
    // A full-scale square wave of ±1.0 gives 1.0; a stream with no decoded values gives 0.
    summary->rms = values > 0 ? std::sqrt(sumSquares / double(values)) : 0;
    return ok;
}

QList<MediaProbe::Frame> MediaProbe::decodeVideoFrames(int streamIndex, QSize scaleTo)
{
    QList<Frame> frames;
    // A failure is not reported here: the list keeps the frames decoded before it, and m_error
    // holds the reason.
    forEachVideoFrame([&frames](const Frame& f) {
        frames.append(f);
        return true;
    }, streamIndex, scaleTo);
    return frames;
}

QColor MediaProbe::averageColour(const QImage& image, const QRect& rect)
{
    // The rectangle is clipped to the image; when nothing is left, an invalid QColor is returned.
    const QRect r = rect.intersected(image.rect());
    if (r.isEmpty())
        return {};
    const QImage img = image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32
                           ? image
                           : image.convertToFormat(QImage::Format_RGB32);
    qint64 red = 0, green = 0, blue = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = r.left(); x <= r.right(); ++x) {
            red += qRed(line[x]);
            green += qGreen(line[x]);
            blue += qBlue(line[x]);
        }
    }
    const qint64 n = qint64(r.width()) * r.height();
    // The integer mean truncates: two pixels with red 255 and 0 give 127.
    return QColor(int(red / n), int(green / n), int(blue / n));
}

// Each channel is compared separately and the tolerance is inclusive: (100,100,100) and
// (103,98,100) are near for tolerance 3.
bool MediaProbe::colourNear(const QColor& a, const QColor& b, int tolerance)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
           && qAbs(a.blue() - b.blue()) <= tolerance;
}
