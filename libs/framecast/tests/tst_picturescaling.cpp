// Scaling and drawing camera pictures through the cheaper formats gives Qt's own pixels:
// every case compares the bytes with QImage::scaled and QPainter::drawImage on the picture
// as it is.

#include "picturescaling.h"

#include <QPainter>
#include <QRandomGenerator>
#include <QtTest>

namespace {

// Kinds of test picture, from fully opaque to partly transparent, chosen to exercise both opaque
// and alpha handling in the scaler.
enum class Content { Noise, Gradient, Checks, SomeTransparent, Transparent };

// Builds a deterministic ARGB32 picture of the given content and converts it to the asked format.
// The random generator is seeded from the size alone, for example 640 × 7919 + 360 = 5068520 for
// 640x360, so every run and both sides of each comparison see the same pixels.
QImage makePicture(QSize size, QImage::Format format, Content content)
{
    QImage picture(size, QImage::Format_ARGB32);
    QRandomGenerator random(quint32(size.width() * 7919 + size.height()));
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            switch (content) {
            case Content::Noise:
                // Opaque pixels with 24 random colour bits.
                row[x] = 0xff000000u | (random.generate() & 0xffffffu);
                break;
            case Content::Gradient:
                // Red runs from 0 to 255 across the width and green down the height; qMax avoids a
                // division by zero for one-pixel sizes. For width 33, x = 32 gives 32 × 255 / 32 =
                // 255.
                row[x] = qRgb(x * 255 / qMax(1, size.width() - 1), y * 255 / qMax(1, size.height() - 1),
                              (x + y) & 255);
                break;
            case Content::Checks:
                // Black and white squares of 16x16 pixels, all opaque.
                row[x] = (x / 16 + y / 16) % 2 ? 0xffffffffu : 0xff000000u;
                break;
            case Content::SomeTransparent:
                // Only the middle column, x = width / 2 (column 18 when 37 wide), is half
                // transparent, so a scan of the alpha channel has to reach it.
                row[x] = (x == size.width() / 2) ? qRgba(200, 100, 50, 128) : qRgb(x & 255, y & 255, 90);
                break;
            case Content::Transparent:
                // Alpha varies with (3x + y) & 255 and is 0 at the top-left corner.
                row[x] = qRgba(x & 255, y & 255, 90, (x * 3 + y) & 255);
                break;
            }
        }
    }
    // ARGB32 is returned as built; other formats go through Qt's own conversion.
    return format == QImage::Format_ARGB32 ? picture : picture.convertToFormat(format);
}

// Concatenates only the pixel bytes of each row, leaving out row padding, so two pictures with
// equal pixels compare equal whatever their bytesPerLine. A 33-pixel-wide RGB888 row, for example,
// gives 99 bytes although its scanline is padded to 100.
QByteArray bytesOf(const QImage& image)
{
    QByteArray bytes;
    for (int y = 0; y < image.height(); ++y)
        bytes.append(reinterpret_cast<const char*>(image.constScanLine(y)),
                     qsizetype(image.width()) * image.depth() / 8);
    return bytes;
}

// A tile on the canvas the way the compositor paints one: cleared, the picture centred
// at the top, clipped to the tile.
QImage paintedTile(const QImage& scaled, const QRect& tile)
{
    // The background colour differs from the tile's black, so any pixel drawn outside the clip
    // shows up in the comparison.
    QImage canvas(320, 200, QImage::Format_ARGB32);
    canvas.fill(QColor(10, 20, 30));
    QPainter painter(&canvas);
    // Both sides of a comparison are painted with the same hints, so only the picture passed in
    // can differ.
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter.setClipRect(tile);
    painter.fillRect(tile, Qt::black);
    // Centred with integer division: a 240-pixel-wide picture in a 300-pixel tile starts 30 pixels
    // in. A picture wider than the tile gets a negative offset and is cut by the clip.
    painter.drawImage(tile.left() + (tile.width() - scaled.width()) / 2, tile.top(), scaled);
    painter.end();
    return canvas;
}

} // namespace

class TestPictureScaling : public QObject
{
    Q_OBJECT

private slots:
    void sameScaledPictureAsQt_data();
    void sameScaledPictureAsQt();
    void sameTileAsQt_data();
    void sameTileAsQt();
    void opaqueness_data();
    void opaqueness();
    void viewOutlivesThePicture();
};

// Every source size is crossed with every box, content and mode: 7 × 9 × 5 × 2 = 630 ARGB32 rows,
// then three rows in other formats.
void TestPictureScaling::sameScaledPictureAsQt_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("content");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<int>("mode");

    // Up and down, by more and less than half, square and wide boxes, a million pixels
    // and more, the same size, one pixel.
    const QSize sources[] = {{640, 360}, {320, 180}, {176, 144}, {33, 17}, {2, 3}, {1, 1}, {1280, 1024}};
    const QSize boxes[] = {{944, 531}, {472, 265}, {311, 175}, {240, 135}, {100, 300}, {1919, 800},
                           {5, 3}, {640, 360}, {1, 1}};
    const Content contents[] = {Content::Noise, Content::Gradient, Content::Checks,
                                Content::SomeTransparent, Content::Transparent};
    for (const QSize& source : sources) {
        for (const QSize& box : boxes) {
            for (Content content : contents) {
                for (Qt::TransformationMode mode : {Qt::SmoothTransformation, Qt::FastTransformation}) {
                    // The row name carries the sizes, the content number and the mode, so a
                    // failing row can be rebuilt from its name.
                    QTest::addRow("%dx%d in %dx%d, content %d, %s", source.width(), source.height(),
                                  box.width(), box.height(), int(content),
                                  mode == Qt::SmoothTransformation ? "smooth" : "fast")
                        << source << int(QImage::Format_ARGB32) << int(content) << box << int(mode);
                }
            }
        }
    }
    // Pictures that are not ARGB32 take Qt's own path.
    QTest::newRow("RGB32") << QSize(640, 360) << int(QImage::Format_RGB32) << int(Content::Noise)
                           << QSize(944, 531) << int(Qt::SmoothTransformation);
    QTest::newRow("premultiplied") << QSize(640, 360) << int(QImage::Format_ARGB32_Premultiplied)
                                   << int(Content::Transparent) << QSize(944, 531)
                                   << int(Qt::SmoothTransformation);
    QTest::newRow("RGB888") << QSize(640, 360) << int(QImage::Format_RGB888) << int(Content::Gradient)
                            << QSize(311, 175) << int(Qt::SmoothTransformation);
}

// Scales with PictureScaling and with QImage::scaled under KeepAspectRatio, then requires the same
// size, the same format and the same bytes. Then both results are painted on a tile, the tested
// one through forDrawing, and those canvases must match byte for byte too.
void TestPictureScaling::sameScaledPictureAsQt()
{
    QFETCH(QSize, source);
    QFETCH(int, format);
    QFETCH(int, content);
    QFETCH(QSize, box);
    QFETCH(int, mode);
    const QImage picture = makePicture(source, QImage::Format(format), Content(content));
    const auto transformation = Qt::TransformationMode(mode);

    const QImage expected = picture.scaled(box, Qt::KeepAspectRatio, transformation);
    const QImage scaled = PictureScaling::scaledToFit(picture, box, transformation);
    QCOMPARE(scaled.size(), expected.size());
    QCOMPARE(scaled.format(), expected.format());
    QVERIFY(bytesOf(scaled) == bytesOf(expected));

    // Drawn onto a tile, through the cheaper format where it applies.
    const QRect tile(QPoint(7, 5), box.boundedTo(QSize(300, 190)));
    const QImage tileExpected = paintedTile(expected, tile);
    // forDrawing may hand back a cheaper format, but painting it must give exactly the pixels that
    // painting Qt's scaled picture gives.
    QVERIFY(bytesOf(paintedTile(PictureScaling::forDrawing(scaled), tile)) == bytesOf(tileExpected));
}

// Three contents, opaque, one half-transparent column and varying alpha, each painted into four
// tiles.
void TestPictureScaling::sameTileAsQt_data()
{
    QTest::addColumn<int>("content");
    QTest::addColumn<QRect>("tile");
    // Tiles that reach past the canvas on every side.
    const QRect tiles[] = {{-20, -5, 300, 200}, {200, 150, 300, 200}, {0, 0, 320, 200}, {100, 50, 2, 2}};
    for (int content : {int(Content::Noise), int(Content::SomeTransparent), int(Content::Transparent)}) {
        for (const QRect& tile : tiles)
            QTest::addRow("content %d, tile %d,%d %dx%d", content, tile.x(), tile.y(), tile.width(),
                          tile.height())
                << content << tile;
    }
}

// Scales a 640x360 picture to fit each tile and paints it both ways; the canvases must be
// identical even where the tile leaves the canvas.
void TestPictureScaling::sameTileAsQt()
{
    QFETCH(int, content);
    QFETCH(QRect, tile);
    const QImage picture = makePicture(QSize(640, 360), QImage::Format_ARGB32, Content(content));
    const QImage expected =
        paintedTile(picture.scaled(tile.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation), tile);
    const QImage scaled = PictureScaling::scaledToFit(picture, tile.size(), Qt::SmoothTransformation);
    QVERIFY(bytesOf(paintedTile(PictureScaling::forDrawing(scaled), tile)) == bytesOf(expected));
}

// Each row gives a picture format and content, and whether isOpaque must call it opaque.
void TestPictureScaling::opaqueness_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("content");
    QTest::addColumn<bool>("opaque");
    QTest::newRow("ARGB32 opaque") << int(QImage::Format_ARGB32) << int(Content::Noise) << true;
    // Only the middle column has alpha 128, yet the picture must count as not opaque.
    QTest::newRow("ARGB32 one column half") << int(QImage::Format_ARGB32) << int(Content::SomeTransparent) << false;
    QTest::newRow("premultiplied opaque") << int(QImage::Format_ARGB32_Premultiplied) << int(Content::Checks) << true;
    // This content has alpha 0 at the top-left, so the premultiplied picture has transparent
    // pixels.
    QTest::newRow("premultiplied not") << int(QImage::Format_ARGB32_Premultiplied) << int(Content::Transparent) << false;
    // RGB32 has no alpha channel, so converting to it drops the alpha and the picture counts as
    // opaque whatever the content.
    QTest::newRow("RGB32") << int(QImage::Format_RGB32) << int(Content::Transparent) << true;
    // Alpha formats this code does not read are taken as not opaque.
    QTest::newRow("RGBA8888") << int(QImage::Format_RGBA8888) << int(Content::Noise) << false;
}

// 37x11 is small and has an odd width, so the half-transparent column sits at x = 18.
void TestPictureScaling::opaqueness()
{
    QFETCH(int, format);
    QFETCH(int, content);
    QFETCH(bool, opaque);
    QCOMPARE(PictureScaling::isOpaque(makePicture(QSize(37, 11), QImage::Format(format), Content(content))),
             opaque);
}

// forDrawing on an opaque ARGB32 picture must give RGB32. The result must keep its own pixels
// after the source is painted over and goes out of scope.
void TestPictureScaling::viewOutlivesThePicture()
{
    QImage drawable;
    {
        QImage picture(64, 32, QImage::Format_ARGB32);
        // Opaque, so forDrawing can take RGB32, as the compare below requires.
        picture.fill(qRgb(1, 2, 3));
        drawable = PictureScaling::forDrawing(picture);
        QCOMPARE(drawable.format(), QImage::Format_RGB32);
        // Painting on the picture afterwards leaves the drawable picture as it was.
        picture.fill(qRgb(200, 0, 0));
    }
    // Read after the source's scope has ended; its later red fill must not show.
    QCOMPARE(drawable.pixel(63, 31), qRgb(1, 2, 3));
}

QTEST_MAIN(TestPictureScaling)
#include "tst_picturescaling.moc"
