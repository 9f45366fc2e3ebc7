/*
 * Converts a BGRA picture into the three I420 planes in bands of rows: bands() splits the height
 * on even rows, convertBand() runs libyuv on one band through plane pointers moved to the band's
 * first row, and bgraToI420() gives every band but the first to the pool and waits for them on a
 * semaphore.
 */
#include "yuvconversion.h"

#include <QSemaphore>
#include <QThreadPool>

#include <libyuv/convert.h>

#include <algorithm>

namespace YuvConversion {

QList<Band> bands(int height, int count)
{
    QList<Band> result;
    if (height <= 0)
        return result;
    const int pairs = (height + 1) / 2;
    const int n = std::clamp(count, 1, pairs);
    int firstPair = 0;
    for (int i = 0; i < n; ++i) {
        // Example: height 7 and count 3 give 4 row pairs and the bands {0,2}, {2,2}, {4,3}; min()
        // trims the last band of an odd height.
        const int endPair = int((qint64(pairs) * (i + 1)) / n);
        const int firstRow = firstPair * 2;
        result.append(Band{firstRow, std::min(endPair * 2, height) - firstRow});
        firstPair = endPair;
    }
    return result;
}

namespace {

void convertBand(const uint8_t* bgra, int stride, const Planes& planes, int width, const Band& band)
{
    const int chromaRow = band.firstRow / 2;
    libyuv::ARGBToI420(bgra + qint64(band.firstRow) * stride, stride,
                       planes.data[0] + qint64(band.firstRow) * planes.linesize[0], planes.linesize[0],
                       planes.data[1] + qint64(chromaRow) * planes.linesize[1], planes.linesize[1],
                       planes.data[2] + qint64(chromaRow) * planes.linesize[2], planes.linesize[2], width,
                       band.rows);
}

} // namespace

void bgraToI420(const uint8_t* bgra, int stride, const Planes& planes, int width, int height,
                QThreadPool* pool, int bandCount)
{
    const QList<Band> parts = bands(height, pool ? bandCount : 1);
    if (parts.isEmpty())
        return;
    QSemaphore done;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const Band band = parts[i];
        // band is copied because the loop's variable goes away; the other captures are references,
        // which hold because the call waits for every release before it returns.
        pool->start([&, band] {
            convertBand(bgra, stride, planes, width, band);
            done.release();
        });
    }
    convertBand(bgra, stride, planes, width, parts.first());
    done.acquire(int(parts.size() - 1));
}

} // namespace YuvConversion
