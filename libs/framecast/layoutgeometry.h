#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTransform>

#include <functional>
#include <optional>
#include <utility>

// Pure geometry of the meeting canvas: bands, tile grids and strips, the fit of the
// shared screen. Positions and coordinates come straight from a dump, so everything that
// can grow with them is computed in 64-bit integers or doubles and only turned back into
// an int rectangle after clipping it to something that fits.
namespace LayoutGeometry {

// Layout values as they appear in a dump.
constexpr int kGrid = 0;
constexpr int kScreenshare = 1;
constexpr int kSpeaker = 2;

// The band factor: 1 - 0.9 in double precision (0.09999999999999998, not 0.1).
constexpr double kBandFactor = 1.0 - 0.9;
constexpr int kTileGap = 4;
constexpr int kSideStripWidth = 320;

// Top of the share / speaker area under the strip: (int)(H * f), 107 for 1080.
int bandTop(int canvasHeight);
// Height of the top strip of tiles: (int)(H * f - 5), 102 for 1080.
int stripHeight(int canvasHeight);

// Fits `size` into `bounds` keeping the aspect ratio, with QSize::scaled's integer rule.
// Unlike QSize::scaled, an empty size fits to (0, 0) instead of to the bounds.
QSize fitKeepAspect(QSize size, QSize bounds);

QRect shareAreaTopStrip(QSize canvas);
QRect shareAreaSideStrip(QSize canvas);
QRect speakerArea(QSize canvas);

struct GridSize
{
    int rows = 0;
    int columns = 0;
    bool operator==(const GridSize&) const = default;
};

struct Cell
{
    int row = 0;
    int column = 0;
    bool operator==(const Cell&) const = default;
};

// Rows and columns of the tiles for a layout and a participant count.
GridSize rowsCols(int layout, qint64 count);
// Row and column of a position (truncating division, so negative positions give
// negative cells).
Cell cellOf(int layout, qint64 count, int position);

// The area one layout gives its tiles.
struct TileArea
{
    QPoint origin;
    QSize size;
    bool centreH = false;
    bool centreV = false;
    bool vertical = false;
};

// Tile area of a layout on a canvas; nothing for a layout without tiles. The strips
// are never centred along their length's cross direction (centreV off).
std::optional<TileArea> tileArea(int layout, bool stripOnTop, QSize canvas);

// A rectangle in 64-bit coordinates: a tile far off the canvas stays representable.
struct Rect64
{
    qint64 x = 0;
    qint64 y = 0;
    qint64 width = 0;
    qint64 height = 0;

    bool operator==(const Rect64&) const = default;
    bool isEmpty() const { return width <= 0 || height <= 0; }
    // The part of this rectangle inside `bounds` (empty when they do not meet).
    QRect intersected(const QRect& bounds) const;
    bool intersects(const QRect& bounds) const { return !intersected(bounds).isEmpty(); }
    // Rectangle from (x1, y1) to (x2, y2), both corners inclusive.
    static Rect64 fromCorners(qint64 x1, qint64 y1, qint64 x2, qint64 y2)
    {
        return {x1, y1, x2 - x1 + 1, y2 - y1 + 1};
    }
};

// The tile of one cell in an area: nothing when the grid has no tiles across or down.
std::optional<Rect64> tileRect(GridSize grid, Cell cell, const TileArea& area);

// Where the camera-off picture sits inside a tile (halves truncated separately).
QPoint cameraOffOffset(QSize tile, QSize icon);

// The shared screen fitted into its area.
struct ShareFit
{
    QSize fitted;       // (0, 0) for an empty picture
    QRect target;       // (tx, ty, fitted width, fitted height)
    double scaleX = 1;  // always finite
    double scaleY = 1;
    QTransform transform;
};
ShareFit fitShare(QSize picture, const QRect& area);

// The canvas rectangle that a cursor picture covers, through the share transform;
// computed in doubles so that any position stays finite.
QRectF cursorCanvasRect(QPoint cursorPos, QPoint hotspot, QSize pixmapSize,
                        const QTransform& shareTransform);

// How far (in share-picture pixels) a repaint from the share picture reaches beyond the
// area it renews: the scaled, antialiased edges of a drawing cover canvas pixels only in
// part, so the repaint must reach at least one whole canvas pixel further on every side.
int repaintMargin(const QTransform& shareTransform);

// The old cursor's area in share-picture coordinates, grown by `margin` pixels on every
// side, clipped to the share picture.
QRect cursorRestoreRect(QPoint cursorPos, QPoint hotspot, QSize pixmapSize, QSize shareSize,
                        int margin = 1);

// The rectangle of a partial update grown by `margin` pixels on every side, clipped to
// the share picture.
QRect updateRepaintRect(qint64 x, qint64 y, qint64 width, qint64 height, QSize shareSize,
                        int margin = 1);

// An int rectangle at (x, y) whose size is cut down where its far edge would not fit
// an int (the origin is kept).
QRect representableRect(qint64 x, qint64 y, qint64 width, qint64 height);

// The update's own target rectangle, when it can be represented as an int rectangle.
std::optional<QRect> updateTargetRect(qint64 x, qint64 y, qint64 width, qint64 height);

// The duration overlay's text ("hh:mm:ss", wrapping at 24 hours) for a frame index.
QString durationText(qint64 frameIndex);
// The second that the overlay shows for a frame index (frames are 50 ms).
qint64 shownSecond(qint64 frameIndex);

// Splits a run of `repeat` frames starting at `frameIndex` where the overlay's second
// changes, so that a repeated picture never stands for two different clock values. Each
// piece goes to `piece` (start, length) as soon as it is cut, so that a run of any length
// costs no memory; `piece` returns false to stop. A run of no frames is one piece.
void splitRunAtSeconds(qint64 frameIndex, int repeat, const std::function<bool(qint64, int)>& piece);

} // namespace LayoutGeometry
