#pragma once

#include <QImage>
#include <QSize>

// Scaling and drawing camera pictures for less work, with the very pixels Qt gives.
//
// VP8 pictures come as Format_ARGB32 with every pixel opaque. Qt scales and blends such
// pictures through its generic path: each pixel is converted to premultiplied form and back,
// at about twice the cost of an RGB32 picture, and the scaled picture is blended onto the
// canvas pixel by pixel. For opaque pixels these conversions change nothing, so the same
// bytes read as RGB32 (or as premultiplied ARGB32 where Qt's choice of algorithm depends on
// the format) give the same result; where a picture is not wholly opaque, Qt's own calls are
// used. The format of the picture Qt paints into decides its arithmetic, so that one stays.
namespace PictureScaling {

// True when every pixel's alpha is 255 (always for formats without alpha).
bool isOpaque(const QImage& picture);

// The same pixels as picture.scaled(box, Qt::KeepAspectRatio, mode).
QImage scaledToFit(const QImage& picture, QSize box, Qt::TransformationMode mode);

// A picture that QPainter::drawImage paints onto the canvas with the same result as
// `picture`: an opaque ARGB32 picture is handed over as RGB32 (sharing its bytes), which
// Qt copies instead of blending.
QImage forDrawing(const QImage& picture);

// The largest box a camera picture is ever drawn into on `canvas`: the tile of a lone
// participant in the grid, or the speaker view, whichever reaches further on each side.
QSize largestDrawing(QSize canvas);

// The size a camera picture of `size` is kept at: its own when it fits the canvas, else
// fitted (aspect ratio kept, at least 1x1) into largestDrawing(canvas), the largest size it
// can be drawn at. A picture no larger than the canvas keeps every pixel.
QSize keptSize(QSize size, QSize canvas);

// Whether a picture of `size` is larger than `canvas` on either side.
bool exceeds(QSize size, QSize canvas);

} // namespace PictureScaling
