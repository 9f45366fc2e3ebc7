#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>

#include <memory>

// Pictures for dumps and tests: plain Qt images, their JPEG / PNG bytes, and VP8 frames
// from libvpx's own encoder.
namespace Pictures {

// A picture of one colour (Format_RGB32).
QImage solid(QSize size, const QColor& colour);
// A checkerboard of two colours with square cells of the given side (Format_RGB32).
QImage checkerboard(QSize size, const QColor& a, const QColor& b, int cell = 16);
// Four quadrants: top-left a, top-right b, bottom-left c, bottom-right d (Format_RGB32).
QImage quadrants(QSize size, const QColor& a, const QColor& b, const QColor& c, const QColor& d);

QByteArray toJpeg(const QImage& image, int quality = 90);
QByteArray toPng(const QImage& image);
inline QByteArray solidJpeg(QSize size, const QColor& colour, int quality = 90)
{
    return toJpeg(solid(size, colour), quality);
}
inline QByteArray solidPng(QSize size, const QColor& colour) { return toPng(solid(size, colour)); }

// A VP8 stream of one size: the first frame is a key frame, then delta frames unless a
// key frame is asked for. Every encode() gives exactly one compressed frame.
//
//   Pictures::Vp8Encoder enc(QSize(320, 240));
//   QByteArray key = enc.encode(Pictures::solid({320, 240}, Qt::red));
//   QByteArray delta = enc.encode(Pictures::solid({320, 240}, Qt::blue));
class Vp8Encoder
{
public:
    explicit Vp8Encoder(QSize size, int framesPerSecond = 20, int bitrateKbps = 800);
    ~Vp8Encoder();
    Vp8Encoder(const Vp8Encoder&) = delete;
    Vp8Encoder& operator=(const Vp8Encoder&) = delete;

    bool isValid() const;
    QSize size() const { return m_size; }
    // The image is scaled to the stream's size when it differs. Empty on failure.
    QByteArray encode(const QImage& image, bool forceKeyFrame = false, bool* isKeyFrame = nullptr);

private:
    struct Private;
    std::unique_ptr<Private> d;
    QSize m_size;
    qint64 m_pts = 0;
};

// One key frame of the picture, from an encoder of its own.
QByteArray vp8KeyFrame(const QImage& image);

// Whether compressed VP8 data is a key frame (bit 0 of its first byte is clear).
bool isVp8KeyFrame(const QByteArray& data);

} // namespace Pictures
