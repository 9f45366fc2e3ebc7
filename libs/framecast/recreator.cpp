#include "recreator.h"

#include "consolelog.h"
#include "vp8decoder.h"

#include <QDataStream>
#include <QMutexLocker>

QSharedPointer<Recreator> Recreator::Create(const QString& dumpPath, const RecreateOptions& options)
{
    QSharedPointer<Recreator> recreator(new Recreator(dumpPath, options));
    recreator->setObjectName(QStringLiteral("Recreator thread"));
    return recreator;
}

Recreator::Recreator(const QString& dumpPath, const RecreateOptions& options)
    : shareImage(1920, 1080, QImage::Format_ARGB32)
    , dumpPath(dumpPath)
    , drawTimestamp(options.drawTimestamp)
{
    registerDumpEventTypes();
    shareImage.fill(Qt::black);
}

Recreator::~Recreator() = default;

int Recreator::getHeaderSize(HeaderType type) const
{
    return fixedHeaderSize(type);
}

void Recreator::run()
{
    recreate();
}

void Recreator::recreate()
{
}

Event Recreator::getNextEvent(QDataStream& stream, HeaderType type)
{
    Q_UNUSED(stream);
    Q_UNUSED(type);
    return {};
}

QString Recreator::getQString(QDataStream& stream, int length)
{
    Q_UNUSED(stream);
    Q_UNUSED(length);
    return {};
}

QSharedPointer<VP8Decoder> Recreator::getDecoder(const QString& key, const QSize& size, bool keyFrame)
{
    Q_UNUSED(key);
    Q_UNUSED(size);
    Q_UNUSED(keyFrame);
    return {};
}

void Recreator::processQueuedEvents()
{
    for (auto it = eventQueue.cbegin(); it != eventQueue.cend(); ++it) {
        for (const Event& event : it.value())
            processEvent(event, it.key());
    }
    eventQueue.clear();
}

void Recreator::addFrameToVideo(QImage& image, qint64 frameIndex, int repeatTimes)
{
    if (firstFramePending) {
        firstFramePending = false;
        firstFrameIndex = frameIndex;
    }
    if (drawTimestamp)
        drawDurationTimestamp(image, frameIndex);
    emit videoFrame(image, frameIndex, repeatTimes);
}

void Recreator::pauseIfNeeded()
{
    QMutexLocker lock(&pauseMutex);
    if (paused) {
        heldAtPausePoint = true;
        pauseCondition.wait(&pauseMutex);
        heldAtPausePoint = false;
    }
}

bool Recreator::isHeldAtPausePoint() const
{
    QMutexLocker lock(&pauseMutex);
    return heldAtPausePoint;
}

double Recreator::progress() const
{
    return lastProgress;
}

void Recreator::pause()
{
    QMutexLocker lock(&pauseMutex);
    paused = true;
}

void Recreator::resume()
{
    QMutexLocker lock(&pauseMutex);
    paused = false;
    pauseCondition.wakeAll();
}

void Recreator::cancel()
{
    requestInterruption();
    QMutexLocker lock(&pauseMutex);
    if (paused) {
        paused = false;
        pauseCondition.wakeAll();
    }
}
