/*
 * Builds test pictures with QPainter, turns them into JPEG or PNG bytes with Qt's image writers,
 * and makes VP8 frames with libvpx. Vp8Encoder converts each picture to I420 with libyuv and hands
 * it to one encoder whose state carries from call to call, so delta frames refer to the pictures
 * encoded before them.
 */
#include "pictures.h"

#include <QBuffer>
#include <QPainter>

#include <libyuv/convert.h>
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

namespace Pictures {

QImage solid(QSize size, const QColor& colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

QImage checkerboard(QSize size, const QColor& a, const QColor& b, int cell)
{
    QImage image = solid(size, a);
    QPainter p(&image);
    // A cell of 0 or less would divide by zero and never advance the loops.
    cell = qMax(1, cell);
    for (int y = 0; y < size.height(); y += cell) {
        for (int x = 0; x < size.width(); x += cell) {
            // A cell gets b when its column index plus its row index is odd: with a cell of 16,
            // the block at (16, 0) is b and the block at (16, 16) is a.
            if (((x / cell) + (y / cell)) % 2)
                p.fillRect(x, y, cell, cell, b);
        }
    }
    return image;
}

QImage quadrants(QSize size, const QColor& a, const QColor& b, const QColor& c, const QColor& d)
{
    QImage image(size, QImage::Format_RGB32);
    // Odd sizes give the extra pixel to the right and bottom: a width of 5 gives a left part 2
    // wide and a right part 3 wide. The four rectangles cover the whole image, so it needs no fill
    // first.
    const int w = size.width() / 2, h = size.height() / 2;
    QPainter p(&image);
    p.fillRect(0, 0, w, h, a);
    p.fillRect(w, 0, size.width() - w, h, b);
    p.fillRect(0, h, w, size.height() - h, c);
    p.fillRect(w, h, size.width() - w, size.height() - h, d);
    return image;
}

static QByteArray encodeImage(const QImage& image, const char* format, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A failed save gives an empty array instead of partial bytes.
    if (!image.save(&buffer, format, quality))
        return {};
    return bytes;
}

QByteArray toJpeg(const QImage& image, int quality)
{
    return encodeImage(image, "JPEG", quality);
}

QByteArray toPng(const QImage& image)
{
    return encodeImage(image, "PNG", -1);
}

struct Vp8Encoder::Private
{
    vpx_codec_ctx_t codec{};
    vpx_image_t raw{};
    // Each flag is set only after its step succeeds, so the destructor releases only what the
    // constructor set up before any early return.
    bool codecReady = false;
    bool imageReady = false;

    ~Private()
    {
        if (imageReady)
            vpx_img_free(&raw);
        if (codecReady)
            vpx_codec_destroy(&codec);
    }
};

Vp8Encoder::Vp8Encoder(QSize size, int framesPerSecond, int bitrateKbps)
    : d(std::make_unique<Private>())
    , m_size(size)
{
    // Every early return leaves the encoder invalid, and encode() then returns empty arrays.
    if (size.isEmpty())
        return;
    vpx_codec_enc_cfg_t cfg;
    if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK)
        return;
    cfg.g_w = unsigned(size.width());
    cfg.g_h = unsigned(size.height());
    // A time base of one frame matches encode(), which stamps each picture with the next integer
    // pts and a duration of 1.
    cfg.g_timebase.num = 1;
    cfg.g_timebase.den = qMax(1, framesPerSecond);
    cfg.rc_target_bitrate = unsigned(qMax(1, bitrateKbps));
    cfg.g_lag_in_frames = 0;         // one compressed frame out for every picture in
    cfg.rc_dropframe_thresh = 0;     // never drop a picture
    cfg.kf_mode = VPX_KF_DISABLED;   // key frames only when asked (and the first)
    cfg.g_threads = 1;
    if (vpx_codec_enc_init(&d->codec, vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK)
        return;
    d->codecReady = true;
    // A fixed speed: at real-time deadline libvpx otherwise picks its speed from how long the
    // last pictures took, so a busy machine would give other bytes for the same pictures.
    vpx_codec_control(&d->codec, VP8E_SET_CPUUSED, -6);
    if (!vpx_img_alloc(&d->raw, VPX_IMG_FMT_I420, cfg.g_w, cfg.g_h, 16))
        return;
    d->imageReady = true;
}

Vp8Encoder::~Vp8Encoder() = default;

bool Vp8Encoder::isValid() const
{
    return d->codecReady && d->imageReady;
}

QByteArray Vp8Encoder::encode(const QImage& image, bool forceKeyFrame, bool* isKeyFrame)
{
    if (isKeyFrame)
        *isKeyFrame = false;
    if (!isValid() || image.isNull())
        return {};
    // scaled() ignores the aspect ratio here, and 32-bit formats other than RGB32 and ARGB32, such
    // as premultiplied ARGB, are converted before the colour conversion.
    QImage argb = image.size() == m_size ? image : image.scaled(m_size);
    if (argb.format() != QImage::Format_RGB32 && argb.format() != QImage::Format_ARGB32)
        argb = argb.convertToFormat(QImage::Format_RGB32);
    // QImage's 32-bit formats are B, G, R, A in memory, which is libyuv's "ARGB".
    libyuv::ARGBToI420(argb.constBits(), int(argb.bytesPerLine()),
                       d->raw.planes[VPX_PLANE_Y], d->raw.stride[VPX_PLANE_Y],
                       d->raw.planes[VPX_PLANE_U], d->raw.stride[VPX_PLANE_U],
                       d->raw.planes[VPX_PLANE_V], d->raw.stride[VPX_PLANE_V],
                       m_size.width(), m_size.height());

    const vpx_enc_frame_flags_t flags = forceKeyFrame ? VPX_EFLAG_FORCE_KF : 0;
    if (vpx_codec_encode(&d->codec, &d->raw, m_pts++, 1, flags, VPX_DL_REALTIME) != VPX_CODEC_OK)
        return {};
    QByteArray out;
    vpx_codec_iter_t iter = nullptr;
    // Packets of other kinds are skipped, and the key-frame answer comes from the frame packets'
    // own flags.
    while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&d->codec, &iter)) {
        if (pkt->kind != VPX_CODEC_CX_FRAME_PKT)
            continue;
        out.append(static_cast<const char*>(pkt->data.frame.buf), qsizetype(pkt->data.frame.sz));
        if (isKeyFrame && (pkt->data.frame.flags & VPX_FRAME_IS_KEY))
            *isKeyFrame = true;
    }
    return out;
}

QByteArray vp8KeyFrame(const QImage& image)
{
    // The encoder takes the picture's own size, so the picture is not scaled.
    Vp8Encoder encoder(image.size());
    return encoder.encode(image, true);
}

bool isVp8KeyFrame(const QByteArray& data)
{
    // An empty array counts as not a key frame.
    return !data.isEmpty() && (quint8(data.at(0)) & 0x01) == 0;
}

} // namespace Pictures
