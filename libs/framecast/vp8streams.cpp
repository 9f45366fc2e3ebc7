#include "vp8streams.h"

#include "vp8decoder.h"

#include <algorithm>

namespace {

// What a kept frame costs besides its data, so that a flood of empty frames is bounded too.
constexpr qint64 kHeldFrameOverhead = 64;
// What a passed picture costs besides its pixels.
constexpr qint64 kPassedPictureOverhead = 1024;

bool hasSize(QSize size)
{
    return size.width() != 0 && size.height() != 0;
}

Vp8Streams::FrameSize frameSizeOf(QSize size)
{
    return {size.width(), size.height()};
}

// The decoder of `stream` for a frame that starts nothing: one without a size goes on with it in
// any case, others when they are of its size.
QSharedPointer<VP8Decoder> goingOn(const Vp8Streams::Stream& stream, QSize size)
{
    if (!hasSize(size) || stream.size == frameSizeOf(size))
        return stream.decoder;
    return {};
}

// A new decoder, or null with libvpx's code in `initResult`.
QSharedPointer<VP8Decoder> startedDecoder(int& initResult)
{
    QSharedPointer<VP8Decoder> started(new VP8Decoder);
    initResult = started->init();
    return initResult == 0 ? started : QSharedPointer<VP8Decoder>();
}

// The decoder of `stream` for a frame: a key frame starts a new one at its size, which
// `replace` puts in the place of the one before; others go on with it.
template<typename Replace>
QSharedPointer<VP8Decoder> decoderForFrame(const Vp8Streams::Stream& stream, QSize size, bool keyFrame,
                                           int& initResult, Replace replace)
{
    initResult = 0;
    if (!keyFrame || !hasSize(size))
        return goingOn(stream, size);
    const QSharedPointer<VP8Decoder> started = startedDecoder(initResult);
    if (started)
        replace(Vp8Streams::Stream{frameSizeOf(size), started});
    return started;
}

qint64 pixelsOf(Vp8Streams::FrameSize size)
{
    return qint64(qMax(size.first, 0)) * qMax(size.second, 0);
}

} // namespace

const QString Vp8Streams::kScreenShareKey = QStringLiteral("screensharingDecoder");

Vp8Streams::Vp8Streams() : budget(Budget()) {}

Vp8Streams::Vp8Streams(Budget budget) : budget(budget) {}

Vp8Streams::~Vp8Streams() = default;

Vp8Streams::Camera* Vp8Streams::cameraOf(const QString& id)
{
    const auto found = cameras.find(id);
    return found == cameras.end() ? nullptr : &*found;
}

Vp8Streams::Camera& Vp8Streams::cameraNamed(const QString& id)
{
    Camera& camera = cameras[id];
    camera.id = id;
    return camera;
}

QSharedPointer<VP8Decoder> Vp8Streams::decoder(const QString& key, QSize size, bool keyFrame, int& initResult)
{
    initResult = 0;
    if (key == kScreenShareKey)
        return decoderForFrame(screenShare, size, keyFrame, initResult, [this](Stream started) { screenShare = started; });
    if (!cameraOf(key) && (!keyFrame || !hasSize(size)))
        return {};
    Camera& camera = cameraNamed(key);
    const QSharedPointer<VP8Decoder> found = decoderFor(camera, size, keyFrame, initResult);
    // A frame the decoder takes outside the kept stream: it no longer goes on with that stream.
    if (found) {
        camera.takenUpTo = 0;
        touch(camera);
    }
    eraseIfEmpty(key);
    return found;
}

// The camera's decoder for a frame: a key frame starts a new one at its size.
QSharedPointer<VP8Decoder> Vp8Streams::decoderFor(Camera& camera, QSize size, bool keyFrame, int& initResult)
{
    return decoderForFrame(camera.decoder, size, keyFrame, initResult, [&](Stream started) {
        // The previous decoder goes now, before the new one allocates its frames.
        releaseDecoder(camera);
        camera.decoder = started;
        withDecoder.insert(camera.id);
    });
}

quint64 Vp8Streams::hold(const QString& id, QSize size, bool keyFrame, const char* data, qint32 dataSize)
{
    if (dataSize < 0)
        return 0;
    const qint64 cost = qint64(dataSize) + kHeldFrameOverhead;
    if (keyFrame && hasSize(size)) {
        if (Camera* camera = cameraOf(id))
            retireStream(*camera);
        dropHeld(id);
        if (cost > budget.bytesPerStream) {
            eraseIfEmpty(id);
            return 0;
        }
        startStream(cameraNamed(id), size);
    }
    Camera* camera = cameraOf(id);
    if (!camera || camera->age == 0 || (hasSize(size) && camera->size != frameSizeOf(size)))
        return 0;   // a frame that the kept stream's decoder would skip
    if (camera->bytes + cost > budget.bytesPerStream) {
        // Too long to catch up with: wait for the next key frame.
        dropHeld(id);
        eraseIfEmpty(id);
        return 0;
    }
    const quint64 number = keyFrame && hasSize(size) ? camera->age : ++lastNumber;
    camera->frames << HeldFrame{QByteArray(data, dataSize), size, keyFrame, number};
    camera->bytes += cost;
    bytesHeld += cost;
    keepWithinTotal();
    camera = cameraOf(id);
    return camera && !camera->frames.isEmpty() ? number : 0;
}

void Vp8Streams::startStream(Camera& camera, QSize size)
{
    camera.size = frameSizeOf(size);
    camera.age = ++lastNumber;
    heldByAge.insert(camera.age, camera.id);
}

int Vp8Streams::heldFrames(const QString& id) const
{
    const auto found = cameras.constFind(id);
    return found == cameras.cend() ? 0 : int(found->frames.size());
}

namespace {

bool holdsNumber(const QList<Vp8Streams::HeldFrame>& segment, quint64 number)
{
    return !segment.isEmpty() && number >= segment.first().number && number <= segment.last().number;
}

// The index of the first frame of `segment` numbered above `number`.
qsizetype indexAfter(const QList<Vp8Streams::HeldFrame>& segment, quint64 number)
{
    const auto next = std::upper_bound(segment.cbegin(), segment.cend(), number,
                                       [](quint64 n, const Vp8Streams::HeldFrame& frame) { return n < frame.number; });
    return next - segment.cbegin();
}

} // namespace

// A key frame starts the camera's stream anew; the frames of the stream before it that may
// still be applied stay until they no longer can. Nothing of it is decoded now: a decoder with
// frames of it still to take goes on with them there, within the budget of retired streams'
// decoders, and the camera's next stream starts a decoder of its own.
void Vp8Streams::retireStream(Camera& camera)
{
    if (camera.frames.isEmpty() || camera.frames.last().number <= picturesFloor)
        return;
    RetiredStream retired;
    retired.frames = camera.frames;
    retired.bytes = camera.bytes;
    if (camera.decoder.decoder && holdsNumber(camera.frames, camera.takenUpTo)
        && camera.takenUpTo < camera.frames.last().number && retiredDecoderFits(camera.decoder.size)) {
        retired.decoder = camera.decoder;
        retired.takenUpTo = camera.takenUpTo;
        countRetiredDecoder(retired.decoder.size, 1);
        releaseDecoder(camera);
    }
    // The streams retired before stay: a frame may hold several key frames.
    camera.retired.append(retired);
    camera.retiredBytes += camera.bytes;
    bytesHeld += camera.bytes;   // dropHeld takes the stream's bytes away next
    withRetired.insert(camera.id);
}

void Vp8Streams::dropRetired(Camera& camera)
{
    if (camera.retired.isEmpty())
        return;
    bytesHeld -= camera.retiredBytes;
    for (RetiredStream& stream : camera.retired)
        releaseRetiredDecoder(stream);
    camera.retired.clear();
    camera.retiredBytes = 0;
    withRetired.remove(camera.id);
}

// The retired streams none of whose frames can still be applied go.
void Vp8Streams::dropRetiredUpToFloor(Camera& camera)
{
    while (!camera.retired.isEmpty() && camera.retired.first().frames.last().number <= picturesFloor) {
        bytesHeld -= camera.retired.first().bytes;
        camera.retiredBytes -= camera.retired.first().bytes;
        releaseRetiredDecoder(camera.retired.first());
        camera.retired.removeFirst();
    }
    if (camera.retired.isEmpty())
        withRetired.remove(camera.id);
}

// The retired stream that holds frame `number`, or null.
Vp8Streams::RetiredStream* Vp8Streams::retiredHolding(Camera& camera, quint64 number)
{
    // The streams follow each other in the order their frames were read.
    const auto after = std::upper_bound(camera.retired.begin(), camera.retired.end(), number,
                                        [](quint64 n, const RetiredStream& stream) {
                                            return n < stream.frames.first().number;
                                        });
    if (after == camera.retired.begin())
        return nullptr;
    RetiredStream& stream = *std::prev(after);
    return holdsNumber(stream.frames, number) ? &stream : nullptr;
}

Vp8Streams::Picture Vp8Streams::pictureOf(const QString& id, quint64 number, QSize canvasLimit)
{
    Picture picture;
    // Asked for once: should a decoder pass it again, its picture is of no use.
    const auto expected = expectedNumbers.find(number);
    const bool awaited = applying && expected != expectedNumbers.end();
    if (expected != expectedNumbers.end())
        expectedNumbers.erase(expected);
    const auto passed = passedPictures.find(number);
    if (passed != passedPictures.end()) {
        picture.image = passed.value();
        erasePassed(passed);
        return picture;
    }
    const auto passedSize = passedSizes.find(number);
    if (passedSize != passedSizes.end()) {
        picture.standInSize = passedSize.value();
        passedSizes.erase(passedSize);
        return picture;
    }
    Camera* camera = cameraOf(id);
    RetiredStream* retired = camera ? retiredHolding(*camera, number) : nullptr;
    if (camera && holdsNumber(camera->frames, number))
        pictureIn(*camera, nullptr, number, awaited, canvasLimit, picture);
    else if (retired)
        pictureIn(*camera, retired, number, awaited, canvasLimit, picture);
    else
        picture.kept = false;
    if (!camera || !picture.kept)
        return picture;
    touch(*camera);
    return picture;
}

// The picture of frame `number` of the camera's kept stream, or of its `retired` stream: a
// decoder going on with that stream takes the frames up to it, or a new one starts at the
// stream's key frame, also for a frame taken before whose picture the frame being applied
// awaits and a budget did not keep. A retired stream's decoder goes once the frame being
// applied expects nothing more of it, or at once beyond its budget.
void Vp8Streams::pictureIn(Camera& camera, RetiredStream* retired, quint64 number, bool awaited, QSize canvasLimit,
                           Picture& picture)
{
    const QList<HeldFrame>& segment = retired ? retired->frames : camera.frames;
    const Stream& decoder = retired ? retired->decoder : camera.decoder;
    const quint64 takenUpTo = retired ? retired->takenUpTo : camera.takenUpTo;
    const bool goingOn = decoder.decoder && holdsNumber(segment, takenUpTo);
    if (goingOn && number > takenUpTo)
        takeFrames(camera, retired, indexAfter(segment, takenUpTo), number, canvasLimit, picture);
    else if (!goingOn || awaited)
        takeFrames(camera, retired, 0, number, canvasLimit, picture);
    // else taken before: its picture is gone
    if (retired && applying
        && (!expectsAny(number + 1, segment.last().number) || pixelsRetired > budget.retiredDecoderPixels
            || decodersRetired > budget.retiredDecoders))
        releaseRetiredDecoder(*retired);
}

// The camera's decoder, or that of its `retired` stream, takes the frames of that stream from
// index `from` up to frame `number`.
void Vp8Streams::takeFrames(Camera& camera, RetiredStream* retired, qsizetype from, quint64 number,
                            QSize canvasLimit, Picture& picture)
{
    const QList<HeldFrame>& segment = retired ? retired->frames : camera.frames;
    quint64& takenUpTo = retired ? retired->takenUpTo : camera.takenUpTo;
    for (qsizetype i = from; i < segment.size() && segment[i].number <= number; ++i) {
        const HeldFrame& frame = segment[i];
        int initResult = 0;
        const QSharedPointer<VP8Decoder> taking = retired ? retiredDecoderFor(*retired, frame.size, frame.keyFrame, initResult)
                                                          : decoderFor(camera, frame.size, frame.keyFrame, initResult);
        if (initResult != 0)
            picture.initResult = initResult;
        if (!taking) {
            takenUpTo = 0;
            continue;
        }
        takenUpTo = frame.number;
        ++decodedFrames;
        taking->setCanvasLimit(canvasLimit);
        QImage image = taking->decodeVP8Frame(frame.data.constData(), uint(frame.data.size()));
        if (taking->lastFrameFailed())
            ++picture.failedFrames;
        if (frame.number == number)
            picture.image = image;
        else if (!image.isNull())
            keepPassedPicture(frame.number, image);
    }
}

// A retired stream's decoder for one of its frames: a key frame starts a new one.
QSharedPointer<VP8Decoder> Vp8Streams::retiredDecoderFor(RetiredStream& stream, QSize size, bool keyFrame,
                                                         int& initResult)
{
    return decoderForFrame(stream.decoder, size, keyFrame, initResult, [&](Stream started) {
        releaseRetiredDecoder(stream);
        stream.decoder = started;
        countRetiredDecoder(started.size, 1);
    });
}

bool Vp8Streams::retiredDecoderFits(FrameSize size) const
{
    return decodersRetired < budget.retiredDecoders && pixelsOf(size) <= budget.retiredDecoderPixels - pixelsRetired;
}

void Vp8Streams::countRetiredDecoder(FrameSize size, int sign)
{
    pixelsRetired += sign * pixelsOf(size);
    decodersRetired += sign;
}

void Vp8Streams::releaseRetiredDecoder(RetiredStream& stream)
{
    if (!stream.decoder.decoder)
        return;
    countRetiredDecoder(stream.decoder.size, -1);
    stream.decoder = Stream();
    stream.takenUpTo = 0;
}

// Whether the frame being applied expects a picture it has not asked for, numbered from `first`
// to `last`.
bool Vp8Streams::expectsAny(quint64 first, quint64 last) const
{
    const auto found = expectedNumbers.lower_bound(first);
    return found != expectedNumbers.end() && found->first <= last;
}

// A passed frame's picture, for its event if that is applied after the frame taken last (its
// time stamp comes later): while a frame is applied, only the pictures it expects (of those
// that a later picture paints over, their size); while one is read, those of frames read since
// the last frame was applied. Pictures are kept within their budget: one that does not fit is
// decoded again when it is asked for.
void Vp8Streams::keepPassedPicture(quint64 number, const QImage& image)
{
    if (applying) {
        const auto expected = expectedNumbers.find(number);
        if (expected == expectedNumbers.end())
            return;
        if (expected->second) {
            passedSizes.insert(number, image.size());
            return;
        }
    } else if (number <= picturesFloor) {
        return;
    }
    const qint64 cost = passedCost(image);
    if (passedPictures.contains(number) || cost > budget.passedPicturePixels - pixelsPassed)
        return;
    passedPictures.insert(number, image);
    pixelsPassed += cost;
}

qint64 Vp8Streams::passedCost(const QImage& image)
{
    return qint64(image.width()) * image.height() + kPassedPictureOverhead;
}

QMap<quint64, QImage>::iterator Vp8Streams::erasePassed(QMap<quint64, QImage>::iterator passed)
{
    pixelsPassed -= passedCost(passed.value());
    return passedPictures.erase(passed);
}

void Vp8Streams::expect(const QList<Expected>& pictures)
{
    applying = true;
    for (const Expected& picture : pictures) {
        expectedNumbers.emplace(picture.number, picture.sizeOnly);
        expectedIds.insert(picture.id);
    }
    // What was passed while the frame was read and is not expected is of no use any more, and
    // of a picture painted over only the size is.
    for (auto it = passedPictures.begin(); it != passedPictures.end();) {
        const auto expected = expectedNumbers.find(it.key());
        if (expected != expectedNumbers.end() && expected->second)
            passedSizes.insert(it.key(), it.value().size());
        it = expected != expectedNumbers.end() && !expected->second ? std::next(it) : erasePassed(it);
    }
}

void Vp8Streams::settle(const QSet<QString>& shownIds)
{
    shown = shownIds;
    const QSet<QString> started = withDecoder;
    for (const QString& id : started) {
        Camera* camera = cameraOf(id);
        if (!camera)
            continue;
        if (isShown(id)) {
            markInUse(*camera);
        } else if (camera->frames.isEmpty()) {
            // Nothing kept to go on with when its camera comes back.
            releaseDecoder(*camera);
            eraseIfEmpty(id);
        } else if (!camera->idle) {
            markIdle(*camera);
        }
    }
    keepIdleWithinBudget(QString());
    applying = false;
    expectedNumbers.clear();
    expectedIds.clear();
    passedSizes.clear();

    // Of the frames read so far, only the one read last can still be applied: it may belong
    // to the event that opened the next frame, read before this one was applied.
    picturesFloor = lastNumber > 0 ? lastNumber - 1 : 0;
    const QSet<QString> retiring = withRetired;
    for (const QString& id : retiring) {
        if (Camera* camera = cameraOf(id)) {
            dropRetiredUpToFloor(*camera);
            eraseIfEmpty(id);
        } else {
            withRetired.remove(id);
        }
    }
    while (!passedPictures.isEmpty() && passedPictures.firstKey() <= picturesFloor)
        erasePassed(passedPictures.begin());
}

QMap<QString, Vp8Streams::Stream> Vp8Streams::decoders() const
{
    QMap<QString, Stream> started;
    for (const QString& id : withDecoder)
        started.insert(id, cameras.value(id).decoder);
    if (screenShare.decoder)
        started.insert(kScreenShareKey, screenShare);
    return started;
}

// The camera's decoder has just been used: kept for the frame being applied when that expects
// the camera, else the last among the idle ones when its camera is not shown, and those used
// longest ago go while they exceed their budget.
void Vp8Streams::touch(Camera& camera)
{
    markInUse(camera);
    camera.lastUse = ++useCount;
    if (!camera.decoder.decoder || isShown(camera.id) || keepForFrame(camera))
        return;
    markIdle(camera);
    keepIdleWithinBudget(camera.id);
}

// Keeps the camera's decoder for the frame being applied, when that expects the camera and the
// decoders kept for it stay within their budget.
bool Vp8Streams::keepForFrame(Camera& camera)
{
    const qint64 pixels = pixelsOf(camera.decoder.size);
    if (!expectedIds.contains(camera.id) || decodersExpected >= budget.expectedDecoders
        || pixels > budget.expectedDecoderPixels - pixelsExpected)
        return false;
    camera.expected = true;
    pixelsExpected += pixels;
    ++decodersExpected;
    return true;
}

void Vp8Streams::markIdle(Camera& camera)
{
    markInUse(camera);
    camera.idle = true;
    idleByUse.insert(camera.lastUse, camera.id);
    pixelsIdle += pixelsOf(camera.decoder.size);
}

void Vp8Streams::markInUse(Camera& camera)
{
    if (camera.expected) {
        pixelsExpected -= pixelsOf(camera.decoder.size);
        --decodersExpected;
        camera.expected = false;
    }
    if (!camera.idle)
        return;
    idleByUse.remove(camera.lastUse);
    pixelsIdle -= pixelsOf(camera.decoder.size);
    camera.idle = false;
}

void Vp8Streams::releaseDecoder(Camera& camera)
{
    if (!camera.decoder.decoder)
        return;
    markInUse(camera);
    camera.decoder = Stream();
    camera.takenUpTo = 0;
    withDecoder.remove(camera.id);
}

void Vp8Streams::eraseIfEmpty(const QString& id)
{
    const auto found = cameras.find(id);
    if (found != cameras.end() && found->frames.isEmpty() && found->retired.isEmpty() && !found->decoder.decoder)
        cameras.erase(found);
}

// The idle decoders used longest ago go until the idle ones fit their budget; `spared` stays.
void Vp8Streams::keepIdleWithinBudget(const QString& spared)
{
    while (pixelsIdle > budget.idleDecoderPixels || idleByUse.size() > budget.idleDecoders) {
        auto oldest = idleByUse.begin();
        if (oldest != idleByUse.end() && oldest.value() == spared)
            ++oldest;
        if (oldest == idleByUse.end())
            return;
        const QString id = oldest.value();
        Camera* camera = cameraOf(id);
        if (!camera) {   // an idle decoder always has its camera
            idleByUse.erase(oldest);
            continue;
        }
        releaseDecoder(*camera);
        eraseIfEmpty(id);
    }
}

void Vp8Streams::dropHeld(const QString& id)
{
    Camera* camera = cameraOf(id);
    if (!camera || camera->frames.isEmpty())
        return;
    bytesHeld -= camera->bytes;
    heldByAge.remove(camera->age);
    camera->frames.clear();
    camera->bytes = 0;
    camera->age = 0;
    camera->takenUpTo = 0;
    // An idle decoder cannot go on without the frames it has not taken.
    if (!isShown(id))
        releaseDecoder(*camera);
}

// The streams whose key frame came first go until the kept streams fit the budget.
void Vp8Streams::keepWithinTotal()
{
    while (bytesHeld > budget.bytesInTotal && !withRetired.isEmpty()) {
        const QString id = *withRetired.cbegin();
        if (Camera* camera = cameraOf(id))
            dropRetired(*camera);
        else
            withRetired.remove(id);
        eraseIfEmpty(id);
    }
    while (bytesHeld > budget.bytesInTotal && !heldByAge.isEmpty()) {
        const QString oldest = heldByAge.first();
        dropHeld(oldest);
        eraseIfEmpty(oldest);
    }
}
