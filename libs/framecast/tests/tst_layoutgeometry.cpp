// Geometry of the meeting canvas: bands, grids, strips, the share fit, the cursor and
// update rectangles, the overlay clock and its splitting of repeat runs.

#include "layoutgeometry.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace LayoutGeometry;

// Drives the layout geometry functions through Qt Test data-driven slots: each _data slot fills a
// table, and its partner slot fetches one row at a time, calls the function and compares the
// result. The tables start from a 1920x1080 canvas and follow the order the layout code combines
// its calls: rowsCols gives the grid shape, tileArea the region the tiles sit in, cellOf the row
// and column of a position, and tileRect the 64-bit tile rectangle built from all three.
// fitShare's transform feeds the cursor and repaint checks. durationText's clock is the value that
// splitRunAtSeconds keeps constant within each piece. Rect64 and GridSize are registered as
// metatypes so that they can serve as table columns.
Q_DECLARE_METATYPE(LayoutGeometry::Rect64)
Q_DECLARE_METATYPE(LayoutGeometry::GridSize)

namespace {

// Every expected rectangle in the tables is worked out from this canvas size, so changing it means
// recomputing them all.
const QSize kCanvas(1920, 1080);
// Extremes used to check that the geometry widens to 64 bits, or clamps, instead of wrapping.
constexpr int kIntMax = std::numeric_limits<int>::max();
constexpr int kIntMin = std::numeric_limits<int>::min();

// Shorthand that keeps the long tile tables readable; the fields are in x, y, width, height order.
Rect64 r64(qint64 x, qint64 y, qint64 w, qint64 h)
{
    return Rect64{x, y, w, h};
}

} // namespace

// Each pair of slots named X_data and X is one data-driven test, and QtTest calls the _data slot
// first to build the rows.
class TestLayoutGeometry : public QObject
{
    Q_OBJECT

private slots:
    void bandsUseTheDoubleFactor();
    void fixedAreas();
    void fitKeepsQtsIntegerRule_data();
    void fitKeepsQtsIntegerRule();
    void gridDimensions_data();
    void gridDimensions();
    void tileAreas_data();
    void tileAreas();
    void tiles_data();
    void tiles();
    void cells_data();
    void cells();
    void otherLayoutsHaveNoTiles();
    void farPositionsDoNotOverflow();
    void shareFit_data();
    void shareFit();
    void cursorRectangles_data();
    void cursorRectangles();
    void updateRectangles_data();
    void updateRectangles();
    void repaintMargins_data();
    void repaintMargins();
    void representableRectKeepsItsOrigin();
    void overlayText_data();
    void overlayText();
    void splitRuns_data();
    void splitRuns();
    void splitRunStopsWhenAsked();
};

void TestLayoutGeometry::bandsUseTheDoubleFactor()
{
    // 1080 times this factor is about 107.99999999999997, which truncates to 107, whereas an exact
    // 0.1 would give 108. The test pins the factor so that band sizes do not move by a pixel.
    QCOMPARE(kBandFactor, 0.09999999999999998);
    QVERIFY(kBandFactor != 0.1);
    QCOMPARE(bandTop(1080), 107);
    QCOMPARE(stripHeight(1080), 102);
}

void TestLayoutGeometry::fixedAreas()
{
    // The top-strip share area starts at the band top and is 972 high, so its bottom row is 1078,
    // one short of the canvas's last row, 1079.
    QCOMPARE(shareAreaTopStrip(kCanvas), QRect(0, 107, 1920, 972));
    QCOMPARE(shareAreaTopStrip(kCanvas).bottom(), 1078);
    // 1600x900 is 16:9, the side-strip share area beside a 320-wide strip.
    QCOMPARE(shareAreaSideStrip(kCanvas), QRect(0, 0, 1600, 900));
    // 1728x972 is the 16:9 fit of the canvas into 1920x972, and it is centred: (1920 - 1728) / 2 =
    // 96.
    QCOMPARE(speakerArea(kCanvas), QRect(96, 107, 1728, 972));
    QCOMPARE(speakerArea(kCanvas).bottomRight(), QPoint(1823, 1078));
}

void TestLayoutGeometry::fitKeepsQtsIntegerRule_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("bounds");
    QTest::addColumn<QSize>("expected");
    // 1916x98 is the top strip with a 4-pixel inset taken from each dimension (1920 - 4 and 102 -
    // 4). The height limits the fit, and 98 * 16 / 9 ≈ 174.2 becomes 174, the tile size in the
    // top-strip table.
    QTest::newRow("16:9 in a wide box") << QSize(16, 9) << QSize(1916, 98) << QSize(174, 98);
    // 316 is the 320-wide side strip less 4, and 316 * 9 / 16 = 177.75 becomes 177, the side-strip
    // tile height.
    QTest::newRow("16:9 in a narrow box") << QSize(16, 9) << QSize(316, 212) << QSize(316, 177);
    QTest::newRow("canvas into side area") << kCanvas << QSize(1600, 1080) << QSize(1600, 900);
    QTest::newRow("5:4 into top area") << QSize(1280, 1024) << QSize(1920, 972) << QSize(1215, 972);
    // Empty inputs give 0x0 instead of reaching the aspect division.
    QTest::newRow("null picture") << QSize() << QSize(1920, 972) << QSize(0, 0);
    QTest::newRow("zero width") << QSize(0, 10) << QSize(1920, 972) << QSize(0, 0);
    // The int-max sides must not overflow: a square fits to the smaller bound, 972x972.
    QTest::newRow("huge picture")
        << QSize(kIntMax, kIntMax) << QSize(1920, 972) << QSize(972, 972);
}

void TestLayoutGeometry::fitKeepsQtsIntegerRule()
{
    QFETCH(QSize, size);
    QFETCH(QSize, bounds);
    QFETCH(QSize, expected);
    QCOMPARE(fitKeepAspect(size, bounds), expected);
    // For non-empty input the result has to match Qt's own QSize::scaled, so its integer rounding
    // is the reference.
    if (!size.isEmpty())
        QCOMPARE(fitKeepAspect(size, bounds), size.scaled(bounds, Qt::KeepAspectRatio));
}

void TestLayoutGeometry::gridDimensions_data()
{
    QTest::addColumn<int>("layout");
    QTest::addColumn<int>("count");
    QTest::addColumn<GridSize>("grid");
    // Pairs of participant count and expected grid shape. Zero participants gets the same 2x2 grid
    // as four, and every count above 16 stays at 4x4.
    const QList<std::pair<int, GridSize>> gridRows{
        {0, {2, 2}},  {1, {1, 1}},  {2, {1, 2}},  {3, {2, 2}},  {4, {2, 2}},
        {5, {2, 3}},  {6, {2, 3}},  {7, {3, 3}},  {8, {3, 3}},  {9, {3, 3}},
        {10, {3, 4}}, {11, {3, 4}}, {12, {3, 4}}, {13, {4, 4}}, {16, {4, 4}},
        {17, {4, 4}}, {100, {4, 4}},
    };
    for (const auto& [count, grid] : gridRows)
        QTest::addRow("grid %d", count) << kGrid << count << grid;
    // Strip layouts give one row with one column per participant, even for zero. Layouts other
    // than grid, screen share and speaker give an empty 0x0 shape.
    for (int count : {0, 1, 7, 20}) {
        QTest::addRow("screen share %d", count) << kScreenshare << count << GridSize{1, count};
        QTest::addRow("speaker %d", count) << kSpeaker << count << GridSize{1, count};
        QTest::addRow("layout 3, %d", count) << 3 << count << GridSize{0, 0};
        QTest::addRow("layout -1, %d", count) << -1 << count << GridSize{0, 0};
    }
}

void TestLayoutGeometry::gridDimensions()
{
    QFETCH(int, layout);
    QFETCH(int, count);
    QFETCH(GridSize, grid);
    QCOMPARE(rowsCols(layout, count), grid);
}

void TestLayoutGeometry::tileAreas_data()
{
    QTest::addColumn<int>("layout");
    QTest::addColumn<bool>("stripOnTop");
    QTest::addColumn<QPoint>("origin");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("centreH");
    QTest::addColumn<bool>("vertical");
    // The grid ignores the strip flag: the area is the canvas with 16 and 9 taken off each side,
    // 1920 - 32 = 1888 and 1080 - 18 = 1062.
    QTest::newRow("grid") << kGrid << true << QPoint(16, 9) << QSize(1888, 1062) << false << false;
    QTest::newRow("grid, flag clear")
        << kGrid << false << QPoint(16, 9) << QSize(1888, 1062) << false << false;
    // Screen share follows the flag. On top it is a 1920x102 strip centred across; otherwise it is
    // a 320-wide vertical column starting at x = 1600.
    QTest::newRow("screen share, strip on top")
        << kScreenshare << true << QPoint(0, 0) << QSize(1920, 102) << true << false;
    QTest::newRow("screen share, strip at the side")
        << kScreenshare << false << QPoint(1600, 0) << QSize(320, 1080) << false << true;
    // Speaker always uses the top strip, whatever the flag says.
    QTest::newRow("speaker") << kSpeaker << true << QPoint(0, 0) << QSize(1920, 102) << true << false;
    QTest::newRow("speaker, flag clear")
        << kSpeaker << false << QPoint(0, 0) << QSize(1920, 102) << true << false;
}

void TestLayoutGeometry::tileAreas()
{
    QFETCH(int, layout);
    QFETCH(bool, stripOnTop);
    QFETCH(QPoint, origin);
    QFETCH(QSize, size);
    QFETCH(bool, centreH);
    QFETCH(bool, vertical);
    // tileArea returns nullopt for layouts that have no tiles, so each layout in this table must
    // produce a value.
    const std::optional<TileArea> area = tileArea(layout, stripOnTop, kCanvas);
    QVERIFY(area.has_value());
    QCOMPARE(area->origin, origin);
    QCOMPARE(area->size, size);
    QCOMPARE(area->centreH, centreH);
    // The grid is centred down the canvas; the strips never are.
    QCOMPARE(area->centreV, layout == kGrid);
    QCOMPARE(area->vertical, vertical);
}

void TestLayoutGeometry::tiles_data()
{
    QTest::addColumn<int>("layout");
    QTest::addColumn<bool>("stripOnTop");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("columns");
    QTest::addColumn<Rect64>("first");
    QTest::addColumn<Rect64>("last");

    // One expectation: the grid shape for a count and the rectangles of its first and last tiles,
    // which pin down the spacing without listing every tile.
    struct Row
    {
        int count;
        int rows;
        int columns;
        Rect64 first;
        Rect64 last;
    };
    // Grid tiles keep a 16:9 shape and shrink as columns are added. Where the last row is
    // part-filled (counts 3, 5, 7, 10, 13), the last tile starts at the left column.
    const QList<Row> grid = {
        {1, 1, 1, r64(20, 13, 1880, 1058), r64(20, 13, 1880, 1058)},
        {2, 1, 2, r64(20, 278, 940, 528), r64(964, 278, 940, 528)},
        {3, 2, 2, r64(20, 13, 936, 527), r64(20, 544, 936, 527)},
        {4, 2, 2, r64(20, 13, 936, 527), r64(960, 544, 936, 527)},
        {5, 2, 3, r64(20, 189, 625, 351), r64(649, 544, 625, 351)},
        {6, 2, 3, r64(20, 189, 625, 351), r64(1278, 544, 625, 351)},
        {7, 3, 3, r64(20, 13, 622, 350), r64(20, 721, 622, 350)},
        {9, 3, 3, r64(20, 13, 622, 350), r64(1272, 721, 622, 350)},
        {10, 3, 4, r64(20, 143, 468, 263), r64(492, 677, 468, 263)},
        {12, 3, 4, r64(20, 143, 468, 263), r64(1436, 677, 468, 263)},
        {13, 4, 4, r64(20, 14, 464, 261), r64(20, 809, 464, 261)},
        {16, 4, 4, r64(20, 14, 464, 261), r64(1424, 809, 464, 261)},
    };
    // Top-strip tiles stay 174x98 up to ten participants, centred with a 178-pixel stride (964 -
    // 786). At 12 and 13 they no longer fit and shrink to fill the width.
    const QList<Row> topStrip = {
        {1, 1, 1, r64(875, 4, 174, 98), r64(875, 4, 174, 98)},
        {2, 1, 2, r64(786, 4, 174, 98), r64(964, 4, 174, 98)},
        {3, 1, 3, r64(697, 4, 174, 98), r64(1053, 4, 174, 98)},
        {5, 1, 5, r64(519, 4, 174, 98), r64(1231, 4, 174, 98)},
        {7, 1, 7, r64(341, 4, 174, 98), r64(1409, 4, 174, 98)},
        {10, 1, 10, r64(74, 4, 174, 98), r64(1676, 4, 174, 98)},
        {12, 1, 12, r64(4, 4, 156, 87), r64(1764, 4, 156, 87)},
        {13, 1, 13, r64(8, 4, 143, 80), r64(1772, 4, 143, 80)},
    };
    // Side-strip tiles stack down x = 1604 with a 181-pixel stride (185 - 4), which is the tile
    // height plus 4. From 7 participants on they shrink to keep the column within 1080.
    const QList<Row> sideStrip = {
        {1, 1, 1, r64(1604, 4, 316, 177), r64(1604, 4, 316, 177)},
        {2, 1, 2, r64(1604, 4, 316, 177), r64(1604, 185, 316, 177)},
        {3, 1, 3, r64(1604, 4, 316, 177), r64(1604, 366, 316, 177)},
        {5, 1, 5, r64(1604, 4, 316, 177), r64(1604, 728, 316, 177)},
        {7, 1, 7, r64(1604, 4, 266, 150), r64(1604, 928, 266, 150)},
        {10, 1, 10, r64(1604, 4, 184, 104), r64(1604, 976, 184, 104)},
        {13, 1, 13, r64(1604, 4, 140, 79), r64(1604, 1000, 140, 79)},
    };

    // Turns each Row into a named test row under the given layout and strip flag.
    auto add = [](const char* name, int layout, bool onTop, const QList<Row>& rows) {
        for (const Row& row : rows) {
            QTest::addRow("%s %d", name, row.count)
                << layout << onTop << row.count << row.rows << row.columns << row.first
                << row.last;
        }
    };
    add("grid", kGrid, true, grid);
    // With the flag clear the grid is unchanged, so one row is enough to show it.
    add("grid, strip flag clear", kGrid, false, {grid.first()});
    add("screen share top strip", kScreenshare, true, topStrip);
    add("speaker strip", kSpeaker, true, topStrip);
    // Speaker reuses the top-strip expectations whatever the flag, which matches tileAreas.
    add("speaker strip, flag clear", kSpeaker, false, topStrip);
    add("screen share side strip", kScreenshare, false, sideStrip);
}

void TestLayoutGeometry::tiles()
{
    QFETCH(int, layout);
    QFETCH(bool, stripOnTop);
    QFETCH(int, count);
    QFETCH(int, rows);
    QFETCH(int, columns);
    QFETCH(Rect64, first);
    QFETCH(Rect64, last);

    const GridSize grid = rowsCols(layout, count);
    QCOMPARE(grid.rows, rows);
    QCOMPARE(grid.columns, columns);
    const std::optional<TileArea> area = tileArea(layout, stripOnTop, kCanvas);
    QVERIFY(area.has_value());

    // Position 0 and position count - 1 bracket the layout. cellOf maps a position to a row and
    // column, and tileRect places that cell in the area.
    const std::optional<Rect64> firstTile = tileRect(grid, cellOf(layout, count, 0), *area);
    const std::optional<Rect64> lastTile =
        tileRect(grid, cellOf(layout, count, count - 1), *area);
    QVERIFY(firstTile && lastTile);
    QCOMPARE(*firstTile, first);
    QCOMPARE(*lastTile, last);
    // Every tile of the layout lies on the canvas.
    for (int pos = 0; pos < count; ++pos) {
        const Rect64 tile = *tileRect(grid, cellOf(layout, count, pos), *area);
        // A tile lies fully on the canvas only when clipping it to the canvas leaves it unchanged.
        QCOMPARE(tile.intersected(QRect(QPoint(0, 0), kCanvas)),
                 QRect(int(tile.x), int(tile.y), int(tile.width), int(tile.height)));
    }
}

void TestLayoutGeometry::cells_data()
{
    QTest::addColumn<int>("layout");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    // Grid cells are row = position / columns and column = position % columns: with 4 participants
    // the grid is 2x2, so position 3 gives (1, 1).
    QTest::newRow("grid 4, pos 3") << kGrid << 4 << 3 << 1 << 1;
    QTest::newRow("grid 6, pos 4") << kGrid << 6 << 4 << 1 << 1;
    // A count of 0 gets the 2x2 shape, so position 3 still lands in (1, 1).
    QTest::newRow("grid 0 uses two columns") << kGrid << 0 << 3 << 1 << 1;
    // Positions beyond the count are not rejected: with one column, position 4 is row 4.
    QTest::newRow("grid 1, pos 4 falls below") << kGrid << 1 << 4 << 4 << 0;
    QTest::newRow("grid 16, pos 17") << kGrid << 16 << 17 << 4 << 1;
    // C++ division truncates toward zero: -3 / 2 = -1 and -3 % 2 = -1.
    QTest::newRow("grid negative truncates") << kGrid << 4 << -3 << -1 << -1;
    // Strips and unknown layouts put every position in row 0, with the position as its column,
    // whatever the count.
    QTest::newRow("strip") << kScreenshare << 3 << 7 << 0 << 7;
    QTest::newRow("speaker strip") << kSpeaker << 3 << 2 << 0 << 2;
    QTest::newRow("layout 3") << 3 << 3 << 2 << 0 << 2;
    // kIntMax / 4 = 536870911 rows and kIntMax % 4 = 3, so the arithmetic must not overflow.
    QTest::newRow("grid int max") << kGrid << 16 << kIntMax << kIntMax / 4 << 3;
}

void TestLayoutGeometry::cells()
{
    QFETCH(int, layout);
    QFETCH(int, count);
    QFETCH(int, position);
    QFETCH(int, row);
    QFETCH(int, column);
    QCOMPARE(cellOf(layout, count, position), (Cell{row, column}));
}

void TestLayoutGeometry::otherLayoutsHaveNoTiles()
{
    QCOMPARE(rowsCols(3, 4), (GridSize{0, 0}));
    QCOMPARE(rowsCols(-1, 4), (GridSize{0, 0}));
    QVERIFY(!tileArea(3, true, kCanvas).has_value());
    // The area's fields are origin, size and the three flags in the order checked in tileAreas:
    // centreH, centreV and vertical.
    const TileArea anyArea{QPoint(0, 0), kCanvas, false, false, false};
    // tileRect refuses a shape with zero rows or zero columns, which guards its per-cell division.
    QVERIFY(!tileRect(GridSize{0, 0}, Cell{0, 0}, anyArea).has_value());
    QVERIFY(!tileRect(GridSize{1, 0}, Cell{0, 0}, anyArea).has_value());
}

void TestLayoutGeometry::farPositionsDoNotOverflow()
{
    const QRect canvasRect(QPoint(0, 0), kCanvas);
    const TileArea grid = *tileArea(kGrid, true, kCanvas);
    // A one-participant grid has a row stride of 1062, the whole area height, so an int-max row
    // puts y near 2.3e12. That only fits because Rect64 works in 64 bits.
    const Rect64 below = *tileRect(rowsCols(kGrid, 1), cellOf(kGrid, 1, kIntMax), grid);
    QCOMPARE(below.y, 13 + qint64(1062) * kIntMax);
    QVERIFY(!below.intersects(canvasRect));
    const Rect64 above = *tileRect(rowsCols(kGrid, 1), cellOf(kGrid, 1, kIntMin), grid);
    QCOMPARE(above.y, 13 + qint64(1062) * kIntMin);
    QVERIFY(!above.intersects(canvasRect));

    const TileArea strip = *tileArea(kScreenshare, true, kCanvas);
    const Rect64 right = *tileRect(rowsCols(kScreenshare, 1), cellOf(kScreenshare, 1, kIntMax), strip);
    // The top-strip stride is 178 (174 wide plus 4), starting from the centred x of 875.
    QCOMPARE(right.x, 875 + qint64(178) * kIntMax);
    QVERIFY(!right.intersects(canvasRect));

    const TileArea side = *tileArea(kScreenshare, false, kCanvas);
    // In the side strip, positions move along y with a stride of 177 + 4, while x stays at 1604.
    const Rect64 down = *tileRect(rowsCols(kScreenshare, 1), cellOf(kScreenshare, 1, kIntMin), side);
    QCOMPARE(down.x, qint64(1604));
    QCOMPARE(down.y, 4 + qint64(177 + 4) * kIntMin);
    QVERIFY(!down.intersects(canvasRect));

    // Position 4 with one participant: the tile is in row 4, below the canvas.
    const Rect64 row4 = *tileRect(rowsCols(kGrid, 1), cellOf(kGrid, 1, 4), grid);
    // 13 + 4 * 1062 = 4261, well below the 1080-pixel canvas.
    QCOMPARE(row4.y, 13 + 4 * 1062);
    QVERIFY(!row4.intersects(canvasRect));
}

void TestLayoutGeometry::shareFit_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QRect>("target");
    QTest::addColumn<double>("scaleX");
    QTest::addColumn<double>("scaleY");
    const QRect top(0, 107, 1920, 972);
    const QRect side(0, 0, 1600, 900);
    // The canvas picture scales by 0.9 in both directions (1728 / 1920 and 972 / 1080) and is
    // centred in the top area.
    QTest::newRow("1920x1080 top") << kCanvas << top << QRect(96, 107, 1728, 972) << 0.9 << 0.9;
    QTest::newRow("1920x1080 side")
        << kCanvas << side << QRect(0, 0, 1600, 900) << 1600.0 / 1920 << 900.0 / 1080;
    // 1280x1024 into 1920x972 is limited by height and gives 1215x972, centred at (1920 - 1215) /
    // 2 = 352.5, which becomes 352.
    QTest::newRow("1280x1024 top")
        << QSize(1280, 1024) << top << QRect(352, 107, 1215, 972) << 1215.0 / 1280
        << 972.0 / 1024;
    // In the side area it fits 1125x900, and (1600 - 1125) / 2 = 237.5 becomes 237.
    QTest::newRow("1280x1024 side")
        << QSize(1280, 1024) << side << QRect(237, 0, 1125, 900) << 1125.0 / 1280
        << 900.0 / 1024;
    // An empty picture gives an empty target at the area's centre, (960, 107 + 486), with unit
    // scale, so the transform stays invertible.
    QTest::newRow("null picture top") << QSize() << top << QRect(960, 593, 0, 0) << 1.0 << 1.0;
    QTest::newRow("null picture side") << QSize(0, 0) << side << QRect(800, 450, 0, 0) << 1.0 << 1.0;
}

void TestLayoutGeometry::shareFit()
{
    QFETCH(QSize, picture);
    QFETCH(QRect, area);
    QFETCH(QRect, target);
    QFETCH(double, scaleX);
    QFETCH(double, scaleY);

    const ShareFit fit = fitShare(picture, area);
    QCOMPARE(fit.target, target);
    QCOMPARE(fit.fitted, target.size());
    QCOMPARE(fit.scaleX, scaleX);
    QCOMPARE(fit.scaleY, scaleY);
    // The scales must be finite, because a zero-size picture could otherwise lead to a division
    // that yields infinity.
    QVERIFY(std::isfinite(fit.transform.m11()) && std::isfinite(fit.transform.m22()));
    QVERIFY(fit.transform.isInvertible());
    QCOMPARE(fit.transform.map(QPointF(0, 0)), QPointF(target.topLeft()));
    if (!picture.isEmpty()) {
        // Mapping the whole picture must land exactly on the target, so the scale equals target
        // size over picture size in each direction.
        const QRectF mapped = fit.transform.mapRect(QRectF(QPointF(0, 0), QSizeF(picture)));
        QCOMPARE(mapped.topLeft(), QPointF(target.topLeft()));
        QVERIFY(std::abs(mapped.width() - target.width()) < 1e-6);
        QVERIFY(std::abs(mapped.height() - target.height()) < 1e-6);
    } else {
        QVERIFY(fit.target.isEmpty());
    }
}

void TestLayoutGeometry::cursorRectangles_data()
{
    QTest::addColumn<QPoint>("cursor");
    QTest::addColumn<QPoint>("hotspot");
    QTest::addColumn<QSize>("pixmap");
    QTest::addColumn<QRect>("restore");
    QTest::addColumn<QPointF>("canvasTopLeft");
    const QSize share(1920, 1080);
    // Through the start transform: scale 0.9 and (96, 107).
    QTest::newRow("plain") << QPoint(100, 50) << QPoint(3, 2) << QSize(16, 16)
                           << QRect(QPoint(96, 47), QPoint(113, 64))
                           << QPointF(96 + 97 * 0.9, 107 + 48 * 0.9);
    // The one-pixel margin would start at -1, so it is clipped to 0 at the share picture's edge.
    QTest::newRow("at the origin") << QPoint(0, 0) << QPoint(0, 0) << QSize(8, 8)
                                   << QRect(QPoint(0, 0), QPoint(8, 8)) << QPointF(96, 107);
    // The margin is clipped at the far edge as well, at 1919 and 1079.
    QTest::newRow("near the far corner") << QPoint(1915, 1075) << QPoint(0, 0) << QSize(16, 16)
                                         << QRect(QPoint(1914, 1074), QPoint(1919, 1079))
                                         << QPointF(96 + 1915 * 0.9, 107 + 1075 * 0.9);
    // Rectangles that cannot be held in ints restore nothing. The canvas position is computed in
    // doubles, so int max minus a -5 hotspot does not wrap.
    QTest::newRow("int max position") << QPoint(kIntMax, kIntMax) << QPoint(-5, -5)
                                      << QSize(16, 16) << QRect()
                                      << QPointF(96 + (double(kIntMax) + 5) * 0.9,
                                                 107 + (double(kIntMax) + 5) * 0.9);
    QTest::newRow("int min position") << QPoint(kIntMin, kIntMin) << QPoint(kIntMax, kIntMax)
                                      << QSize(16, 16) << QRect()
                                      << QPointF(96 + (double(kIntMin) - kIntMax) * 0.9,
                                                 107 + (double(kIntMin) - kIntMax) * 0.9);
}

void TestLayoutGeometry::cursorRectangles()
{
    QFETCH(QPoint, cursor);
    QFETCH(QPoint, hotspot);
    QFETCH(QSize, pixmap);
    QFETCH(QRect, restore);
    QFETCH(QPointF, canvasTopLeft);
    // The restore rectangle is in share-picture pixels and is clipped to the 1920x1080 share size.
    QCOMPARE(cursorRestoreRect(cursor, hotspot, pixmap, QSize(1920, 1080)), restore);
    // The same start transform, with scale 0.9 and offset (96, 107), that the data rows assume.
    const ShareFit fit = fitShare(QSize(1920, 1080), QRect(0, 107, 1920, 972));
    const QRectF onCanvas = cursorCanvasRect(cursor, hotspot, pixmap, fit.transform);
    QVERIFY(std::abs(onCanvas.left() - canvasTopLeft.x()) < 1e-3);
    QVERIFY(std::abs(onCanvas.top() - canvasTopLeft.y()) < 1e-3);
    QVERIFY(std::abs(onCanvas.width() - pixmap.width() * 0.9) < 1e-6);
}

void TestLayoutGeometry::updateRectangles_data()
{
    QTest::addColumn<qint64>("x");
    QTest::addColumn<qint64>("y");
    QTest::addColumn<qint64>("w");
    QTest::addColumn<qint64>("h");
    QTest::addColumn<bool>("representable");
    QTest::addColumn<QRect>("repaint");
    QTest::newRow("inside") << qint64(100) << qint64(200) << qint64(50) << qint64(40) << true
                            << QRect(QPoint(99, 199), QPoint(150, 240));
    QTest::newRow("at the origin") << qint64(0) << qint64(0) << qint64(10) << qint64(10) << true
                                   << QRect(0, 0, 11, 11);
    QTest::newRow("past the edge") << qint64(1900) << qint64(1070) << qint64(100) << qint64(100)
                                   << true << QRect(QPoint(1899, 1069), QPoint(1919, 1079));
    // An update entirely off the canvas repaints nothing.
    QTest::newRow("outside") << qint64(5000) << qint64(0) << qint64(10) << qint64(10) << true
                             << QRect();
    // kIntMax + kIntMax cannot be held as an int right edge, so there is no target, and the
    // repaint is empty.
    QTest::newRow("width overflows")
        << qint64(kIntMax) << qint64(0) << qint64(kIntMax) << qint64(10) << false << QRect();
    // Here the right edge is kIntMax - 1, which does fit, so the rectangle is representable and
    // clips to the whole canvas.
    QTest::newRow("huge from zero")
        << qint64(0) << qint64(0) << qint64(kIntMax) << qint64(kIntMax) << true
        << QRect(0, 0, 1920, 1080);
    // A representable rectangle far off the canvas still repaints nothing.
    QTest::newRow("from int min")
        << qint64(kIntMin) << qint64(kIntMin) << qint64(10) << qint64(10) << true << QRect();
}

void TestLayoutGeometry::updateRectangles()
{
    QFETCH(qint64, x);
    QFETCH(qint64, y);
    QFETCH(qint64, w);
    QFETCH(qint64, h);
    QFETCH(bool, representable);
    QFETCH(QRect, repaint);
    const std::optional<QRect> target = updateTargetRect(x, y, w, h);
    QCOMPARE(target.has_value(), representable);
    if (target) {
        QCOMPARE(qint64(target->x()), x);
        QCOMPARE(qint64(target->width()), w);
        QCOMPARE(qint64(target->height()), h);
    }
    QCOMPARE(updateRepaintRect(x, y, w, h, QSize(1920, 1080)), repaint);
}

void TestLayoutGeometry::repaintMargins_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("margin");
    QTest::addColumn<QRect>("cursorRepaint");   // cursor 16x16 at share point (100, 50)
    // The margins in this table match 1 divided by the scale, rounded up: 1 / 0.9 ≈ 1.11 gives 2,
    // and 1 / 0.45 ≈ 2.22 gives 3. Enlarging or a zero scale gives 1. The repaint rectangle grows
    // by that margin, for example to 100 - 2 = 98.
    QTest::newRow("1:1") << 1.0 << 1 << QRect(QPoint(99, 49), QPoint(116, 66));
    QTest::newRow("enlarged") << 1.08 << 1 << QRect(QPoint(99, 49), QPoint(116, 66));
    QTest::newRow("strip on top") << 0.9 << 2 << QRect(QPoint(98, 48), QPoint(117, 67));
    QTest::newRow("strip at the side") << 1600.0 / 1920 << 2 << QRect(QPoint(98, 48), QPoint(117, 67));
    QTest::newRow("large screen") << 0.45 << 3 << QRect(QPoint(97, 47), QPoint(118, 68));
    QTest::newRow("degenerate") << 0.0 << 1 << QRect(QPoint(99, 49), QPoint(116, 66));
}

void TestLayoutGeometry::repaintMargins()
{
    QFETCH(double, scale);
    QFETCH(int, margin);
    QFETCH(QRect, cursorRepaint);
    // The scale is applied after the translation, so share coordinates are scaled and then moved
    // by (96, 107), as in the start transform.
    const QTransform t = QTransform().translate(96, 107).scale(scale, scale);
    QCOMPARE(repaintMargin(t), margin);
    QCOMPARE(cursorRestoreRect(QPoint(100, 50), QPoint(0, 0), QSize(16, 16), QSize(1920, 1080),
                               repaintMargin(t)),
             cursorRepaint);
    // A repaint this wide covers the scaled cursor with at least one whole canvas pixel
    // to spare on every side.
    if (scale > 0) {
        const QRectF cursorOnCanvas = t.mapRect(QRectF(100, 50, 16, 16));
        const QRectF repaintOnCanvas = t.mapRect(QRectF(cursorRepaint));
        QVERIFY(repaintOnCanvas.left() <= std::floor(cursorOnCanvas.left()));
        QVERIFY(repaintOnCanvas.top() <= std::floor(cursorOnCanvas.top()));
        QVERIFY(repaintOnCanvas.right() >= std::ceil(cursorOnCanvas.right()));
        QVERIFY(repaintOnCanvas.bottom() >= std::ceil(cursorOnCanvas.bottom()));
    }
}

void TestLayoutGeometry::representableRectKeepsItsOrigin()
{
    const QRect plain = representableRect(3, 2, 32, 32);
    QCOMPARE(plain, QRect(3, 2, 32, 32));
    // The right edge would be kIntMax - 11 + kIntMax, so it is clamped to kIntMax while the left
    // edge stays where it was.
    const QRect wide = representableRect(kIntMax - 10, -7, kIntMax, kIntMax);
    QCOMPARE(wide.topLeft(), QPoint(kIntMax - 10, -7));
    QCOMPARE(wide.right(), kIntMax);
    // -7 + kIntMax - 1 = kIntMax - 8: the height of kIntMax fits, so only the horizontal extent is
    // clamped.
    QCOMPARE(wide.bottom(), kIntMax - 8);   // the height itself stays an int
}

void TestLayoutGeometry::overlayText_data()
{
    QTest::addColumn<qint64>("frameIndex");
    QTest::addColumn<QString>("text");
    // The clock counts 20 frames to a second, which is why frame 19 still reads 00:00:00 and frame
    // 20 reads 00:00:01.
    QTest::newRow("start") << qint64(0) << "00:00:00";
    QTest::newRow("one frame") << qint64(1) << "00:00:00";
    QTest::newRow("last frame of the first second") << qint64(19) << "00:00:00";
    QTest::newRow("one second") << qint64(20) << "00:00:01";
    QTest::newRow("one minute") << qint64(1200) << "00:01:00";
    QTest::newRow("one hour") << qint64(72000) << "01:00:00";
    // 1728000 frames is 86400 seconds, one day, and the clock shows the time within the day.
    QTest::newRow("one day wraps") << qint64(1728000) << "00:00:00";
    // kIntMax / 20 = 107374182 seconds. After removing 1242 whole days, 65382 seconds remain,
    // which is 18 h 9 min 42 s.
    QTest::newRow("largest frame index") << qint64(kIntMax) << "18:09:42";
}

void TestLayoutGeometry::overlayText()
{
    QFETCH(qint64, frameIndex);
    QFETCH(QString, text);
    QCOMPARE(durationText(frameIndex), text);
}

void TestLayoutGeometry::splitRuns_data()
{
    using Pieces = QList<std::pair<qint64, int>>;
    QTest::addColumn<qint64>("frameIndex");
    QTest::addColumn<int>("repeat");
    QTest::addColumn<Pieces>("pieces");
    // A run of repeat frames starting at frameIndex is cut at each multiple of 20, so every piece
    // keeps one clock value.
    QTest::newRow("single frame") << qint64(5) << 1 << Pieces{{5, 1}};
    QTest::newRow("inside one second") << qint64(1) << 19 << Pieces{{1, 19}};
    QTest::newRow("up to a boundary") << qint64(20) << 20 << Pieces{{20, 20}};
    // Frames 1..19 finish the first second, and the remaining 5 frames start at the boundary,
    // frame 20.
    QTest::newRow("across one boundary") << qint64(1) << 19 + 5 << Pieces{{1, 19}, {20, 5}};
    QTest::newRow("quiet stretch")
        << qint64(1) << 59 << Pieces{{1, 19}, {20, 20}, {40, 20}};
    QTest::newRow("quiet stretch, ragged end")
        << qint64(21) << 45 << Pieces{{21, 19}, {40, 20}, {60, 6}};
    // A zero-length run is still reported once, as a single empty piece.
    QTest::newRow("nothing to split") << qint64(7) << 0 << Pieces{{7, 0}};
    // The second boundary falls at 0, so from -3 the first piece ends after 3 frames (-3, -2, -1).
    QTest::newRow("negative start") << qint64(-3) << 5 << Pieces{{-3, 3}, {0, 2}};
}

void TestLayoutGeometry::splitRuns()
{
    using Pieces = QList<std::pair<qint64, int>>;
    QFETCH(qint64, frameIndex);
    QFETCH(int, repeat);
    QFETCH(Pieces, pieces);
    Pieces got;
    // The callback returns true to ask for the next piece, so this collects the whole run.
    splitRunAtSeconds(frameIndex, repeat, [&got](qint64 start, int length) {
        got.append({start, length});
        return true;
    });
    QCOMPARE(got, pieces);
    // Each piece shows one clock value and the pieces cover the run exactly.
    qint64 next = frameIndex;
    for (const auto& [start, length] : got) {
        QCOMPARE(start, next);
        if (length > 0)
            QCOMPARE(durationText(start), durationText(start + length - 1));
        next = start + length;
    }
    QCOMPARE(next, frameIndex + repeat);
}

// The longest run a frame index allows: the pieces come one by one, and the split ends
// with the piece that says stop.
void TestLayoutGeometry::splitRunStopsWhenAsked()
{
    QList<std::pair<qint64, int>> got;
    // With a length of int max the split could run for a very long time. The callback stops it by
    // returning false, and the piece that returned false is still recorded.
    splitRunAtSeconds(5, std::numeric_limits<int>::max(), [&got](qint64 start, int length) {
        got.append({start, length});
        // This returns true after the first two pieces and false after the third, so exactly three
        // pieces are collected.
        return got.size() < 3;
    });
    // From 5 the first piece runs to the boundary at 20, so it is 15 frames long. After that come
    // full 20-frame seconds.
    QCOMPARE(got, (QList<std::pair<qint64, int>>{{5, 15}, {20, 20}, {40, 20}}));
}

// GUI-less main: the geometry is worked out with value types such as QRect and QTransform, so no
// windowing is needed.
QTEST_GUILESS_MAIN(TestLayoutGeometry)
#include "tst_layoutgeometry.moc"
