#include "vp8decoder.h"

#include "consolelog.h"
#include "picturescaling.h"

#include <libyuv.h>

extern "C" {
#include <vpx/vp8dx.h>
}

#include <cstring>

namespace {

ConsoleLog& log()
{
    static ConsoleLog l(QStringLiteral("../../../libs/framecast/vp8decoder.cpp"));
    return l;
}

QString errorText(vpx_codec_ctx_t* codec)
{
    const char* detail = vpx_codec_error_detail(codec);
    return QString::number(int(codec->err)) + (detail ? QString::fromUtf8(detail) : QString());
}

// Largest VP8 picture the decoder takes, as an area: a key frame carries its own size, and
// libvpx allocates its reference frames for it before it looks at the rest of the data.
// Wide screens (three 4K screens side by side) stay well inside it.
constexpr unsigned kMaxFrameBudgetSide = 8192;
constexpr quint64 kMaxFramePixels = quint64(kMaxFrameBudgetSide) * kMaxFrameBudgetSide;

bool exceedsPixelBudget(unsigned width, unsigned height)
{
    return quint64(width) * height > kMaxFramePixels;
}

// Bit 4 of the first byte of a VP8 frame tag: the frame is meant to be shown.
bool frameIsShown(const char* data, uint size)
{
    return size > 0 && (static_cast<unsigned char>(data[0]) & 0x10) != 0;
}

} // namespace

VP8Decoder::VP8Decoder()
{
    std::memset(&codec, 0, sizeof codec);
}

VP8Decoder::~VP8Decoder()
{
    vpx_codec_destroy(&codec);
}

int VP8Decoder::init()
{
    vpx_codec_dec_cfg_t config;
    config.threads = 0;
    config.w = 0;
    config.h = 0;
    if (vpx_codec_dec_init(&codec, vpx_codec_vp8_dx(), &config, 0) != VPX_CODEC_OK)
        return int(codec.err);
    return 0;
}

QImage VP8Decoder::decodeVP8Frame(const char* data, uint size)
{
    failed = false;
    // An empty frame is a dropped frame: the previous picture stays.
    if (size == 0 || !data)
        return lastPicture;

    // A damaged key frame may claim a size of up to 16383x16383: refuse it before libvpx
    // allocates over a gigabyte for a few hundred bytes.
    vpx_codec_stream_info_t info;
    info.sz = sizeof info;
    if (vpx_codec_peek_stream_info(vpx_codec_vp8_dx(), reinterpret_cast<const uint8_t*>(data), size, &info)
            == VPX_CODEC_OK
        && info.is_kf && exceedsPixelBudget(info.w, info.h)) {
        log().located(28, QStringLiteral("Error decoding VP8 frame") + QString::number(int(VPX_CODEC_CORRUPT_FRAME))
                              + QStringLiteral("Frame size %1x%2 is larger than %3x%3")
                                    .arg(info.w)
                                    .arg(info.h)
                                    .arg(kMaxFrameBudgetSide));
        failed = true;
        return QImage();
    }

    if (vpx_codec_decode(&codec, reinterpret_cast<const uint8_t*>(data), size, nullptr, 0) != VPX_CODEC_OK) {
        log().located(28, QStringLiteral("Error decoding VP8 frame") + errorText(&codec));
        failed = true;
        return QImage();
    }

    vpx_codec_iter_t iter = nullptr;
    vpx_image_t* image = vpx_codec_get_frame(&codec, &iter);
    if (!image) {
        if (!frameIsShown(data, size))
            return lastPicture;   // updates the references only
        log().located(35, QStringLiteral("Error getting VP8 frame") + errorText(&codec));
        failed = true;
        return QImage();
    }

    const QImage picture = toArgb(*image);
    if (picture.isNull()) {   // allocation failed: nothing to write into
        failed = true;
        return QImage();
    }
    lastPicture = picture;
    return picture;
}

// The decoder's I420 picture as ARGB32, straight from its planes; a picture larger than the
// limit is first scaled down in I420 (box filter), so that no full-size ARGB copy is made.
QImage VP8Decoder::toArgb(const vpx_image_t& image) const
{
    const QSize full(int(image.d_w), int(image.d_h));
    const QSize size = limit.isValid() ? PictureScaling::keptSize(full, limit) : full;
    QImage picture(size, QImage::Format_ARGB32);
    if (picture.isNull())
        return picture;
    if (size == full) {
        libyuv::I420ToARGB(image.planes[0], image.stride[0],
                           image.planes[1], image.stride[1],
                           image.planes[2], image.stride[2],
                           picture.bits(), int(picture.bytesPerLine()),
                           full.width(), full.height());
        return picture;
    }
    const int w = size.width(), h = size.height();
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    QByteArray planes(qsizetype(w) * h + 2 * qsizetype(cw) * ch, Qt::Uninitialized);
    auto* y = reinterpret_cast<uint8_t*>(planes.data());
    uint8_t* u = y + qsizetype(w) * h;
    uint8_t* v = u + qsizetype(cw) * ch;
    libyuv::I420Scale(image.planes[0], image.stride[0],
                      image.planes[1], image.stride[1],
                      image.planes[2], image.stride[2],
                      full.width(), full.height(),
                      y, w, u, cw, v, cw, w, h, libyuv::kFilterBox);
    libyuv::I420ToARGB(y, w, u, cw, v, cw, picture.bits(), int(picture.bytesPerLine()), w, h);
    return picture;
}
