#pragma once

#include <QImage>
#include <QObject>
#include <QSize>

extern "C" {
#include <vpx/vpx_decoder.h>
}

// One libvpx VP8 decoder: turns the compressed frames of one stream into ARGB32 pictures.
class VP8Decoder : public QObject
{
    Q_OBJECT

public:
    VP8Decoder();
    ~VP8Decoder() override;

    // Sets the decoder up; 0 on success, else the libvpx error code.
    Q_INVOKABLE int init();
    // Decodes one frame. A failure gives a null picture and sets lastFrameFailed().
    // A frame that carries no picture to show (an empty frame, or one that only
    // updates the decoder's references) gives the last picture shown, and is no failure.
    Q_INVOKABLE QImage decodeVP8Frame(const char* data, uint size);

    // The last call of decodeVP8Frame failed.
    bool lastFrameFailed() const { return failed; }

    // Pictures larger than `canvas` on either side come reduced to the size
    // PictureScaling::keptSize gives, the largest size they can be drawn at; smaller ones
    // keep every pixel. Without a call, every picture comes at its own size.
    void setCanvasLimit(QSize canvas) { limit = canvas; }
    QSize canvasLimit() const { return limit; }

private:
    QImage toArgb(const vpx_image_t& image) const;

    vpx_codec_ctx_t codec;
    QImage lastPicture;
    QSize limit;
    bool failed = false;
};
