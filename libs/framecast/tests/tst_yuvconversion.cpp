// The banded BGRA to YUV 4:2:0 conversion: how a picture is cut into bands, and that the
// bands converted side by side give the very bytes of one whole conversion.

#include "yuvconversion.h"

#include <QRandomGenerator>
#include <QThreadPool>
#include <QtTest>

#include <libyuv/convert.h>

#include <vector>

using YuvConversion::Band;

namespace {

// Owns the three planes of one I420 picture; chroma planes are half the size on each side, rounded
// up, so 33x17 gives 17x9 chroma bytes. `planes` points into this object's own vectors, so a copy
// would still point at the original's buffers.
struct I420
{
    I420(int width, int height)
        : chromaWidth((width + 1) / 2)
        , y(size_t(width) * height)
        , u(size_t(chromaWidth) * ((height + 1) / 2))
        , v(u.size())
        , planes{{y.data(), u.data(), v.data()}, {width, chromaWidth, chromaWidth}}
    {
    }
    // Declared before the vectors on purpose: members are initialised in declaration order, and
    // `u` needs `chromaWidth`, `v` needs `u`, and `planes` needs all three buffers already
    // allocated.
    int chromaWidth;
    std::vector<uint8_t> y, u, v;
    YuvConversion::Planes planes;
};

} // namespace

class TestYuvConversion : public QObject
{
    Q_OBJECT

private slots:
    void bandsCoverEveryRowInPairs_data();
    void bandsCoverEveryRowInPairs();
    void bandsGiveTheBytesOfOneConversion_data();
    void bandsGiveTheBytesOfOneConversion();
};

void TestYuvConversion::bandsCoverEveryRowInPairs_data()
{
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("count");
    // Band boundaries: each band's first row, then one past the last row; a height of 0 gives no
    // bands, so the list stays empty.
    QTest::addColumn<QList<int>>("firstRows");   // the expected bands' first rows, then the end

    QTest::newRow("1080 in 4") << 1080 << 4 << QList<int>{0, 270, 540, 810, 1080};
    QTest::newRow("1080 in 3") << 1080 << 3 << QList<int>{0, 360, 720, 1080};
    QTest::newRow("one band") << 1080 << 1 << QList<int>{0, 1080};
    // 7 rows are 4 row pairs, 2 per band: the last band starts at 4 and has only 3 rows.
    QTest::newRow("odd height") << 7 << 2 << QList<int>{0, 4, 7};
    // 3 rows round up to 2 row pairs, so only 2 bands come back although 4 were asked for.
    QTest::newRow("fewer row pairs than bands") << 3 << 4 << QList<int>{0, 2, 3};
    // 10 rows are 5 pairs split 1, 2, 2 across three bands, giving boundaries 0, 2, 6, 10.
    QTest::newRow("uneven split stays on pairs") << 10 << 3 << QList<int>{0, 2, 6, 10};
    QTest::newRow("no count") << 4 << 0 << QList<int>{0, 4};
    QTest::newRow("no rows") << 0 << 4 << QList<int>{};
}

void TestYuvConversion::bandsCoverEveryRowInPairs()
{
    QFETCH(int, height);
    QFETCH(int, count);
    QFETCH(QList<int>, firstRows);

    QList<int> got;
    for (const Band& band : YuvConversion::bands(height, count)) {
        if (!got.isEmpty())
            QCOMPARE(got.last(), band.firstRow);   // no gap, no overlap
        else
            got.append(band.firstRow);
        // An even first row keeps each chroma row inside a single band, so bands never write the
        // same U or V bytes.
        QVERIFY(band.firstRow % 2 == 0);
        QVERIFY(band.rows > 0);
        got.append(band.firstRow + band.rows);
    }
    QCOMPARE(got, firstRows);
}

void TestYuvConversion::bandsGiveTheBytesOfOneConversion_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("count");

    QTest::newRow("canvas, 4 bands") << QSize(1920, 1080) << 4;
    QTest::newRow("canvas, 3 bands") << QSize(1920, 1080) << 3;
    QTest::newRow("odd size, 2 bands") << QSize(33, 17) << 2;
    QTest::newRow("more bands than row pairs") << QSize(64, 5) << 8;
}

void TestYuvConversion::bandsGiveTheBytesOfOneConversion()
{
    QFETCH(QSize, size);
    QFETCH(int, count);

    QImage picture(size, QImage::Format_ARGB32);
    // A fixed seed makes a failing picture the same on every run.
    QRandomGenerator random(42);
    for (int row = 0; row < picture.height(); ++row) {
        auto* line = reinterpret_cast<quint32*>(picture.scanLine(row));
        for (int x = 0; x < picture.width(); ++x)
            line[x] = random.generate() | 0xff000000u;
    }

    I420 whole(size.width(), size.height());
    // The reference: libyuv converting the whole picture in one call.
    libyuv::ARGBToI420(picture.constBits(), int(picture.bytesPerLine()), whole.y.data(), whole.planes.linesize[0],
                       whole.u.data(), whole.planes.linesize[1], whole.v.data(), whole.planes.linesize[2],
                       size.width(), size.height());

    QThreadPool pool;
    // One thread per band, so the bands really do run side by side.
    pool.setMaxThreadCount(count);
    I420 banded(size.width(), size.height());
    YuvConversion::bgraToI420(picture.constBits(), int(picture.bytesPerLine()), banded.planes, size.width(),
                              size.height(), &pool, count);

    QVERIFY(banded.y == whole.y);
    QVERIFY(banded.u == whole.u);
    QVERIFY(banded.v == whole.v);
}

QTEST_GUILESS_MAIN(TestYuvConversion)
#include "tst_yuvconversion.moc"
