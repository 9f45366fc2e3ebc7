#pragma once

#include <QList>

#include <cstdint>

class QThreadPool;

// BGRA (Qt's ARGB32 byte order) to YUV 4:2:0, BT.601 limited range, as libyuv's ARGBToI420.
// A 1080p picture takes a few milliseconds of one core; the reader hands every picture
// over through this conversion, so it is cut into bands of rows converted side by side.
namespace YuvConversion {

struct Planes
{
    uint8_t* data[3];   // Y, U, V
    int linesize[3];
};

// One band of rows: [firstRow, firstRow + rows).
struct Band
{
    int firstRow = 0;
    int rows = 0;
};

// `height` rows cut into at most `count` bands of nearly equal size. Every band but the
// last starts and ends on an even row, so that each pair of rows that shares a chroma row
// lies in one band and the bands together give the same bytes as one conversion.
QList<Band> bands(int height, int count);

// Converts the picture; with a pool, all bands but the first run on it while the caller
// converts the first, and the call returns when every band is done.
void bgraToI420(const uint8_t* bgra, int stride, const Planes& planes, int width, int height,
                QThreadPool* pool, int bandCount);

} // namespace YuvConversion
