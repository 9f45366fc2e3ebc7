#include "picturescaling.h"

#include "layoutgeometry.h"

#include <QPainter>
#include <QTransform>

#include <cstring>

namespace PictureScaling {

namespace {

void releaseHeldPicture(void* held)
{
    delete static_cast<QImage*>(held);
}

// The same bytes under another 32-bit format, without a copy: the result holds a shared
// copy of `picture`, so the bytes live as long as either of them.
QImage sameBytesAs(const QImage& picture, QImage::Format format)
{
    auto* held = new QImage(picture);
    return QImage(held->constBits(), held->width(), held->height(), held->bytesPerLine(), format,
                  releaseHeldPicture, held);
}

// A picture of our own, relabelled in place.
QImage relabelled(QImage picture, QImage::Format format)
{
    picture.reinterpretAsFormat(format);
    return picture;
}

bool isOpaqueArgb32(const QImage& picture)
{
    return picture.format() == QImage::Format_ARGB32 && isOpaque(picture);
}

// QImage::scaled's own path for an ARGB32 picture, taken with the picture's bytes read in
// the format that skips the per-pixel conversions. Qt (6.4) scales by area averaging on a
// premultiplied copy when the picture shrinks to less than half on a side or has a million
// pixels or more, and otherwise paints it through a scaling transform into a transparent
// ARGB32 picture. Null when the result would differ from Qt's.
QImage scaledOpaqueArgb32(const QImage& picture, QSize box, Qt::TransformationMode mode)
{
    QSize size = picture.size().scaled(box, Qt::KeepAspectRatio);
    size = QSize(qMax(size.width(), 1), qMax(size.height(), 1));
    if (size == picture.size())
        return picture;
    const int ws = picture.width();
    const int hs = picture.height();
    const QTransform scale =
        QTransform::fromScale(qreal(size.width()) / ws, qreal(size.height()) / hs);
    const int wd = qRound(qAbs(scale.m11()) * ws);
    const int hd = qRound(qAbs(scale.m22()) * hs);
    if (wd == 0 || hd == 0)
        return QImage();

    const bool smooth = mode == Qt::SmoothTransformation;
    const bool areaAveraging =
        smooth && (hd * 2 < hs || wd * 2 < ws || qint64(ws) * hs >= (1 << 20));
    if (areaAveraging) {
        // Qt converts to premultiplied form, scales, and converts back to ARGB32; the way
        // back changes nothing when the result is opaque.
        QImage scaled =
            sameBytesAs(picture, QImage::Format_ARGB32_Premultiplied)
                .scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (scaled.size() != QSize(wd, hd) || !isOpaque(scaled))
            return QImage();
        return relabelled(std::move(scaled), QImage::Format_ARGB32);
    }

    // The target's format decides the arithmetic; the source is only read, and opaque
    // pixels read the same as RGB32.
    QImage scaled(wd, hd, QImage::Format_ARGB32);
    if (scaled.isNull())
        return QImage();
    scaled.fill(0);
    QPainter painter(&scaled);
    painter.setRenderHint(QPainter::Antialiasing, smooth);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    painter.setTransform(scale);
    painter.drawImage(QPoint(0, 0), sameBytesAs(picture, QImage::Format_RGB32));
    painter.end();
    return scaled;
}

} // namespace

bool isOpaque(const QImage& picture)
{
    if (!picture.hasAlphaChannel())
        return true;
    if (picture.format() != QImage::Format_ARGB32
        && picture.format() != QImage::Format_ARGB32_Premultiplied)
        return false;
    // Eight pixels at a time in four independent words: a pixel at a time is twenty times
    // slower, and pictures are scanned before every draw.
    constexpr quint64 kAlphas = 0xff000000ff000000ull;
    const int width = picture.width();
    for (int y = 0; y < picture.height(); ++y) {
        const uchar* row = picture.constScanLine(y);
        quint64 a = ~quint64(0), b = a, c = a, d = a;
        int x = 0;
        for (; x + 8 <= width; x += 8) {
            quint64 words[4];
            std::memcpy(words, row + 4 * qsizetype(x), sizeof words);
            a &= words[0];
            b &= words[1];
            c &= words[2];
            d &= words[3];
        }
        quint32 rest = 0xffffffffu;
        for (; x < width; ++x) {
            quint32 pixel;
            std::memcpy(&pixel, row + 4 * qsizetype(x), sizeof pixel);
            rest &= pixel;
        }
        const quint64 all = a & b & c & d & ((quint64(rest) << 32) | rest);
        if ((all & kAlphas) != kAlphas)
            return false;
    }
    return true;
}

QImage scaledToFit(const QImage& picture, QSize box, Qt::TransformationMode mode)
{
    if (isOpaqueArgb32(picture)) {
        const QImage scaled = scaledOpaqueArgb32(picture, box, mode);
        if (!scaled.isNull())
            return scaled;
    }
    return picture.scaled(box, Qt::KeepAspectRatio, mode);
}

QImage forDrawing(const QImage& picture)
{
    if (isOpaqueArgb32(picture))
        return sameBytesAs(picture, QImage::Format_RGB32);
    return picture;
}

QSize largestDrawing(QSize canvas)
{
    using namespace LayoutGeometry;
    QSize box = speakerArea(canvas).size();
    if (const std::optional<TileArea> grid = tileArea(kGrid, true, canvas)) {
        if (const std::optional<Rect64> tile = tileRect(rowsCols(kGrid, 1), Cell{0, 0}, *grid))
            box = box.expandedTo(QSize(int(tile->width), int(tile->height)));
    }
    return box;
}

bool exceeds(QSize size, QSize canvas)
{
    return size.width() > canvas.width() || size.height() > canvas.height();
}

QSize keptSize(QSize size, QSize canvas)
{
    if (!exceeds(size, canvas))
        return size;
    const QSize fitted = LayoutGeometry::fitKeepAspect(size, largestDrawing(canvas));
    return fitted.expandedTo(QSize(1, 1));
}

} // namespace PictureScaling
