#include "recreator.h"

QImage Recreator::cameraOff;
QImage Recreator::audioOn;
QImage Recreator::audioMuted;

void Recreator::initImages()
{
    m_surface = QImage(1920, 1080, QImage::Format_ARGB32);
    m_surface.fill(Qt::black);
}

void Recreator::processEvent(const Event& event, qint64 timestamp)
{
    Q_UNUSED(event);
    Q_UNUSED(timestamp);
}

void Recreator::drawDurationTimestamp(QImage& image, qint64 frameIndex)
{
    Q_UNUSED(image);
    Q_UNUSED(frameIndex);
}
