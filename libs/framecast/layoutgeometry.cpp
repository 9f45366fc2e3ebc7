/*
 * Pixel geometry of the composed frame, from functions that keep no state between calls: band and
 * strip heights, the share and speaker areas, a layout's rows and columns and each tile's
 * rectangle (rowsCols and cellOf feed tileRect with tileArea), the fit of a share picture and its
 * cursor, and the rectangles updates repaint. Dump values are handled in 64 bits and clamped or
 * checked against int range before a QRect is built; frame indices also become shown time.
 */
#include "layoutgeometry.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <limits>

namespace LayoutGeometry {

namespace {

constexpr qint64 kIntMin = std::numeric_limits<int>::min();
constexpr qint64 kIntMax = std::numeric_limits<int>::max();
// Twenty frames a second, so each frame lasts 50 ms; shownSecond and splitRunAtSeconds count in
// frames per second, durationText in milliseconds.
constexpr int kFramesPerSecond = 20;
constexpr qint64 kFrameMilliseconds = 50;

bool fitsInt(qint64 value)
{
    return value >= kIntMin && value <= kIntMax;
}

// Rounds toward negative infinity where C++ truncates toward zero: for -1 / 20 the quotient 0 has
// remainder -1 and operands of different sign, so it becomes -1.
qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

} // namespace

int bandTop(int canvasHeight)
{
    return static_cast<int>(canvasHeight * kBandFactor);
}

int stripHeight(int canvasHeight)
{
    // Five pixels less than the band top before truncation, so a strip ends above the band.
    return static_cast<int>(canvasHeight * kBandFactor - 5.0);
}

QSize fitKeepAspect(QSize size, QSize bounds)
{
    if (size.width() <= 0 || size.height() <= 0)
        return QSize(0, 0);
    // Tries the full bound height first, in 64 bits so the product cannot overflow; 1920 x 1080
    // into 1000 x 1000 gives width 1777, too wide, so the width is bounded and the height becomes
    // 1000 * 1080 / 1920 = 562.
    const qint64 candidateWidth = qint64(bounds.height()) * size.width() / size.height();
    if (candidateWidth <= bounds.width())
        return QSize(int(candidateWidth), bounds.height());
    return QSize(bounds.width(), int(qint64(bounds.width()) * size.height() / size.width()));
}

QRect shareAreaTopStrip(QSize canvas)
{
    return QRect(0, bandTop(canvas.height()), canvas.width(),
                 static_cast<int>(canvas.height() * 0.9));
}

QRect shareAreaSideStrip(QSize canvas)
{
    const QSize fitted = fitKeepAspect(
        canvas, QSize(canvas.width() - kSideStripWidth, canvas.height()));
    return QRect(QPoint(0, 0), fitted);
}

QRect speakerArea(QSize canvas)
{
    const QSize fitted = fitKeepAspect(
        canvas, QSize(canvas.width(), static_cast<int>(canvas.height() * 0.9)));
    return QRect((canvas.width() - fitted.width()) / 2, bandTop(canvas.height()),
                 fitted.width(), fitted.height());
}

GridSize rowsCols(int layout, qint64 count)
{
    if (layout == kScreenshare || layout == kSpeaker)
        return {1, int(std::min<qint64>(count, kIntMax))};
    if (layout != kGrid)
        return {0, 0};
    if (count == 1)
        return {1, 1};
    if (count == 2)
        return {1, 2};
    // A count of 0 or below also lands here; any count above 12 gets 4 x 4.
    if (count <= 4)
        return {2, 2};
    if (count <= 6)
        return {2, 3};
    if (count <= 9)
        return {3, 3};
    if (count <= 12)
        return {3, 4};
    return {4, 4};
}

Cell cellOf(int layout, qint64 count, int position)
{
    if (layout != kGrid)
        return {0, position};
    const int columns = rowsCols(layout, count).columns;
    // Fills row by row: with 5 tiles the grid is 2 x 3, so position 4 is row 1, column 1.
    return {position / columns, position % columns};
}

std::optional<TileArea> tileArea(int layout, bool stripOnTop, QSize canvas)
{
    const int w = canvas.width();
    const int h = canvas.height();
    // Grid tiles go inside a 16 by 9 pixel inset; a strip on top spans the full width at strip
    // height, and the side strip is kSideStripWidth wide at the right edge.
    switch (layout) {
    case kGrid:
        return TileArea{QPoint(16, 9), QSize(w - 32, h - 18), false, true, false};
    case kScreenshare:
        if (!stripOnTop)
            return TileArea{QPoint(w - kSideStripWidth, 0), QSize(kSideStripWidth, h),
                            false, false, true};
        return TileArea{QPoint(0, 0), QSize(w, stripHeight(h)), true, false, false};
    case kSpeaker:
        return TileArea{QPoint(0, 0), QSize(w, stripHeight(h)), true, false, false};
    default:
        return std::nullopt;
    }
}

QRect Rect64::intersected(const QRect& bounds) const
{
    if (isEmpty() || bounds.isEmpty())
        return QRect();
    const qint64 left = std::max<qint64>(x, bounds.left());
    const qint64 top = std::max<qint64>(y, bounds.top());
    // x + width cannot overflow: both come from 32-bit values.
    const qint64 right = std::min<qint64>(x + width - 1, bounds.right());
    const qint64 bottom = std::min<qint64>(y + height - 1, bounds.bottom());
    // Right and bottom are inclusive, so sharing one edge pixel still overlaps; no overlap yields
    // a null QRect.
    if (left > right || top > bottom)
        return QRect();
    return QRect(QPoint(int(left), int(top)), QPoint(int(right), int(bottom)));
}

std::optional<Rect64> tileRect(GridSize grid, Cell cell, const TileArea& area)
{
    // A vertical area swaps the grid's rows and columns, so the single row that rowsCols gives a
    // strip layout becomes a column of tiles.
    const qint64 across = area.vertical ? grid.rows : grid.columns;
    const qint64 down = area.vertical ? grid.columns : grid.rows;
    const qint64 indexAcross = area.vertical ? cell.row : cell.column;
    const qint64 indexDown = area.vertical ? cell.column : cell.row;
    if (across <= 0 || down <= 0)
        return std::nullopt;

    // Each tile gets an equal share of the area after one gap per tile, and fitKeepAspect makes it
    // 16:9 within that share; the bounds are clamped because QSize holds ints.
    const qint64 maxWidth = (area.size.width() - kTileGap * across) / across;
    const qint64 maxHeight = (area.size.height() - kTileGap * down) / down;
    const QSize tile = fitKeepAspect(
        QSize(16, 9),
        QSize(int(std::clamp(maxWidth, kIntMin, kIntMax)),
              int(std::clamp(maxHeight, kIntMin, kIntMax))));

    qint64 x0 = area.origin.x();
    qint64 y0 = area.origin.y();
    if (area.centreH)
        x0 += (area.size.width() - kTileGap * across - across * tile.width()) / 2;
    if (area.centreV)
        y0 += (area.size.height() - kTileGap * down - down * tile.height()) / 2;

    Rect64 r;
    r.x = x0 + kTileGap + (tile.width() + kTileGap) * indexAcross;
    r.y = y0 + kTileGap + (tile.height() + kTileGap) * indexDown;
    r.width = tile.width();
    r.height = tile.height();
    return r;
}

QPoint cameraOffOffset(QSize tile, QSize icon)
{
    // Centres the icon with integer halves: a 320 x 180 tile and a 64 x 64 icon give (128, 58).
    return QPoint(tile.width() / 2 - icon.width() / 2, tile.height() / 2 - icon.height() / 2);
}

ShareFit fitShare(QSize picture, const QRect& area)
{
    ShareFit fit;
    fit.fitted = fitKeepAspect(picture, area.size());
    // Example: 1920 x 1080 in the area (0, 0, 1280, 1000) fits as 1280 x 720, so tx = 0, ty = 140
    // and both scales are 2/3.
    const int tx = area.left() + (area.width() - fit.fitted.width()) / 2;
    const int ty = area.top() + (area.height() - fit.fitted.height()) / 2;
    // An empty picture has nothing to scale: keep the scale at 1 rather than dividing
    // by zero, so the transform stays finite and invertible.
    if (picture.width() > 0 && picture.height() > 0) {
        fit.scaleX = double(fit.fitted.width()) / double(picture.width());
        fit.scaleY = double(fit.fitted.height()) / double(picture.height());
    }
    // Scaling applies to a point before the translation, so picture point p lands at (tx + p.x *
    // scaleX, ty + p.y * scaleY).
    fit.transform = QTransform().translate(tx, ty).scale(fit.scaleX, fit.scaleY);
    fit.target = QRect(tx, ty, fit.fitted.width(), fit.fitted.height());
    return fit;
}

QRectF cursorCanvasRect(QPoint cursorPos, QPoint hotspot, QSize pixmapSize,
                        const QTransform& shareTransform)
{
    const double left = double(cursorPos.x()) - double(hotspot.x());
    const double top = double(cursorPos.y()) - double(hotspot.y());
    return shareTransform.mapRect(QRectF(left, top, pixmapSize.width(), pixmapSize.height()));
}

int repaintMargin(const QTransform& shareTransform)
{
    const double scale = std::min(std::abs(shareTransform.m11()), std::abs(shareTransform.m22()));
    // The negated test also catches NaN; a transform that does not shrink needs one pixel.
    if (!(scale > 0) || scale >= 1)
        return 1;
    // The margin in picture pixels grows as the picture shrinks, capped at 64: a scale of 0.3
    // gives ceil(3.33) = 4.
    return int(std::min(std::ceil(1.0 / scale), 64.0));
}

QRect cursorRestoreRect(QPoint cursorPos, QPoint hotspot, QSize pixmapSize, QSize shareSize,
                        int margin)
{
    // The cursor picture covers a rectangle like any partial update does.
    const qint64 left = qint64(cursorPos.x()) - hotspot.x();
    const qint64 top = qint64(cursorPos.y()) - hotspot.y();
    return updateRepaintRect(left, top, pixmapSize.width(), pixmapSize.height(), shareSize,
                             margin);
}

QRect updateRepaintRect(qint64 x, qint64 y, qint64 width, qint64 height, QSize shareSize,
                        int margin)
{
    // Each side widens by the margin, then the result is clipped to the share picture; x 10, y 20,
    // 30 x 5 with margin 2 spans (8, 18) to (41, 26).
    const Rect64 r = Rect64::fromCorners(x - margin, y - margin, x + width - 1 + margin,
                                         y + height - 1 + margin);
    return r.intersected(QRect(QPoint(0, 0), shareSize));
}

QRect representableRect(qint64 x, qint64 y, qint64 width, qint64 height)
{
    const qint64 left = std::clamp(x, kIntMin, kIntMax);
    const qint64 top = std::clamp(y, kIntMin, kIntMax);
    // The width is bounded so that left + w - 1 stays within int; a width of 0 or below puts right
    // before left and gives an empty rectangle.
    const qint64 w = std::clamp(width, kIntMin - left + 1, kIntMax - left + 1);
    const qint64 h = std::clamp(height, kIntMin - top + 1, kIntMax - top + 1);
    const qint64 right = left + std::clamp(w, kIntMin, kIntMax) - 1;
    const qint64 bottom = top + std::clamp(h, kIntMin, kIntMax) - 1;
    // The corner form: QRect(x, y, w, h) would overflow in x + w before taking the 1 off.
    return QRect(QPoint(int(left), int(top)),
                 QPoint(int(std::clamp(right, kIntMin, kIntMax)),
                        int(std::clamp(bottom, kIntMin, kIntMax))));
}

std::optional<QRect> updateTargetRect(qint64 x, qint64 y, qint64 width, qint64 height)
{
    // Unlike representableRect this refuses rather than clamps: any value or far corner outside
    // int gives nothing.
    if (!fitsInt(x) || !fitsInt(y) || !fitsInt(width) || !fitsInt(height)
        || !fitsInt(x + width - 1) || !fitsInt(y + height - 1)) {
        return std::nullopt;
    }
    return QRect(QPoint(int(x), int(y)), QPoint(int(x + width - 1), int(y + height - 1)));
}

QString durationText(qint64 frameIndex)
{
    // Frame 1234 is 61700 ms, shown as 00:01:01; hh is the UTC hour of the day, so the text wraps
    // after 24 hours and frame -1 shows as 23:59:59.
    const QDateTime elapsed =
        QDateTime::fromMSecsSinceEpoch(frameIndex * kFrameMilliseconds, Qt::UTC);
    return elapsed.toString(QStringLiteral("hh:mm:ss"));
}

qint64 shownSecond(qint64 frameIndex)
{
    return floorDiv(frameIndex, kFramesPerSecond);
}

void splitRunAtSeconds(qint64 frameIndex, int repeat, const std::function<bool(qint64, int)>& piece)
{
    if (repeat <= 0) {
        piece(frameIndex, repeat);
        return;
    }
    qint64 start = frameIndex;
    qint64 remaining = repeat;
    while (remaining > 0) {
        // Cuts at each multiple of 20 frames: frame 15 repeated 30 times gives (15, 5), (20, 20),
        // (40, 5); a piece returning false stops the rest.
        const qint64 nextSecondStart = (shownSecond(start) + 1) * kFramesPerSecond;
        const qint64 length = std::min(remaining, nextSecondStart - start);
        if (!piece(start, int(length)))
            return;
        start += length;
        remaining -= length;
    }
}

} // namespace LayoutGeometry
