#pragma once

#include <QColor>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QRect>
#include <QString>

// The duration overlay as the canvas should show it, drawn independently of the reader:
// a blue box as wide as "hh:mm:ss" and as high as the default font, at (50, 15), with
// the clock text in white. Header-only so that any test can use it.
namespace OverlayPicture {

// The box the overlay covers on `device` (its default font and dots per inch).
inline QRect box(const QImage& device)
{
    const QFontMetrics metrics(QFont(), &device);
    return QRect(50, 15, metrics.horizontalAdvance(QStringLiteral("hh:mm:ss")), metrics.height());
}

// A copy of `before` with the overlay showing `text` painted on it.
inline QImage drawn(const QImage& before, const QString& text)
{
    QImage expected = before.copy();
    const QRect area = box(expected);
    QPainter painter(&expected);
    painter.setPen(QColor(255, 255, 255));
    painter.fillRect(area, QColor(0, 0, 200));
    painter.drawText(QPoint(50, area.height() / 2 + 20), text);
    return expected;
}

} // namespace OverlayPicture
