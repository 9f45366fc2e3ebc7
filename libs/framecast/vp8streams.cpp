#include "vp8streams.h"

#include "dumpevents.h"
#include "vp8decoder.h"

namespace {

// What a kept frame costs besides its data, so that a flood of empty frames is bounded too.
constexpr qint64 kHeldFrameOverhead = 64;

bool hasSize(QSize size)
{
    return size.width() != 0 && size.height() != 0;
}

Vp8Streams::FrameSize frameSizeOf(QSize size)
{
    return {size.width(), size.height()};
}

} // namespace

const QString Vp8Streams::kScreenShareKey = QStringLiteral("screensharingDecoder");

Vp8Streams::Vp8Streams() : budget(Budget()) {}

Vp8Streams::Vp8Streams(Budget budget) : budget(budget) {}

Vp8Streams::~Vp8Streams() = default;

QSharedPointer<VP8Decoder> Vp8Streams::decoder(const QString& key, QSize size, bool keyFrame, int& initResult)
{
    initResult = 0;
    const auto found = streams.constFind(key);
    if (!hasSize(size))
        return found == streams.cend() ? QSharedPointer<VP8Decoder>() : found->decoder;

    const FrameSize frameSize = frameSizeOf(size);
    if (!keyFrame) {
        if (found == streams.cend() || found->size != frameSize)
            return {};
        return found->decoder;
    }
    QSharedPointer<VP8Decoder> started(new VP8Decoder);
    initResult = started->init();
    if (initResult != 0)
        return {};
    // The stream's previous decoder goes now, before the new one allocates its frames.
    streams[key] = Stream{frameSize, started};
    return started;
}

std::optional<QString> Vp8Streams::noteRead(const Event& event)
{
    const QMetaType type = event.data.metaType();
    if (event.type == HeaderType::NewParticipant && type == QMetaType::fromType<NewParticipant>()) {
        const QString id = event.data.value<NewParticipant>().id;
        join(id);
        return id;
    }
    if (event.type == HeaderType::SetSpeakerId && type == QMetaType::fromType<SetSpeakerId>()) {
        const QString id = event.data.value<SetSpeakerId>().id;
        nameSpeaker(id);
        return id;
    }
    if (event.type == HeaderType::DeleteParticipant && type == QMetaType::fromType<DeleteParticipant>())
        leave(event.data.value<DeleteParticipant>().id);
    return std::nullopt;
}

void Vp8Streams::join(const QString& id)
{
    if (specialSpeakerAsRead == id)
        specialSpeakerAsRead.reset();
    participantsAsRead.insert(id);
}

void Vp8Streams::leave(const QString& id)
{
    if (!participantsAsRead.remove(id))
        return;
    // An active speaker who leaves stays in the speaker view.
    if (id == speakerIdAsRead)
        specialSpeakerAsRead = id;
}

void Vp8Streams::nameSpeaker(const QString& id)
{
    speakerIdAsRead = id;
    if (participantsAsRead.contains(id))
        specialSpeakerAsRead.reset();
    else
        specialSpeakerAsRead = id;
}

bool Vp8Streams::canBeSeen(const QString& id) const
{
    return participantsAsRead.contains(id) || specialSpeakerAsRead == id;
}

void Vp8Streams::settle(const QSet<QString>& participants, const QString& speakerId,
                        const std::optional<QString>& specialSpeaker)
{
    participantsAsRead = participants;
    speakerIdAsRead = speakerId;
    specialSpeakerAsRead = specialSpeaker;
    for (auto it = streams.begin(); it != streams.end();) {
        if (it.key() != kScreenShareKey && !canBeSeen(it.key()))
            it = streams.erase(it);
        else
            ++it;
    }
}

QStringList Vp8Streams::seenWithHeldStream() const
{
    QStringList ids;
    for (auto it = held.cbegin(); it != held.cend(); ++it) {
        if (canBeSeen(it.key()) && !streams.contains(it.key()))
            ids << it.key();
    }
    return ids;
}

quint64 Vp8Streams::hold(const QString& id, QSize size, bool keyFrame, const char* data, qint32 dataSize)
{
    if (dataSize < 0)
        return 0;
    const qint64 cost = qint64(dataSize) + kHeldFrameOverhead;
    if (keyFrame && hasSize(size)) {
        dropHeld(id);
        if (cost > budget.bytesPerStream)
            return 0;
        HeldStream stream;
        stream.size = frameSizeOf(size);
        stream.age = ++lastNumber;
        held.insert(id, stream);
        heldByAge.insert(stream.age, id);
    }
    const auto found = held.find(id);
    if (found == held.end() || (hasSize(size) && found->size != frameSizeOf(size)))
        return 0;   // a frame that the kept stream's decoder would skip
    if (found->bytes + cost > budget.bytesPerStream) {
        // Too long to catch up with: wait for the next key frame.
        dropHeld(id);
        return 0;
    }
    const quint64 number = keyFrame && hasSize(size) ? found->age : ++lastNumber;
    found->frames << HeldFrame{QByteArray(data, dataSize), size, keyFrame, number};
    found->bytes += cost;
    bytesHeld += cost;
    keepWithinTotal();
    return held.contains(id) ? number : 0;
}

int Vp8Streams::heldFrames(const QString& id) const
{
    const auto found = held.constFind(id);
    return found == held.cend() ? 0 : int(found->frames.size());
}

Vp8Streams::Replay Vp8Streams::startHeldStream(const QString& id, const QSet<quint64>& wanted, QSize canvasLimit)
{
    Replay replay;
    const auto found = held.constFind(id);
    if (found == held.cend())
        return replay;
    // A decoder that is still there has decoded the same frames as they came.
    if (streams.contains(id))
        return replay;
    const QList<HeldFrame> frames = found->frames;

    for (const HeldFrame& frame : frames) {
        int initResult = 0;
        const QSharedPointer<VP8Decoder> started = decoder(id, frame.size, frame.keyFrame, initResult);
        if (initResult != 0)
            replay.initResult = initResult;
        if (!started)
            continue;
        started->setCanvasLimit(canvasLimit);
        const QImage picture = started->decodeVP8Frame(frame.data.constData(), uint(frame.data.size()));
        if (started->lastFrameFailed())
            ++replay.failedFrames;
        if (wanted.contains(frame.number))
            replay.pictures.insert(frame.number, picture);
    }
    return replay;
}

void Vp8Streams::dropHeld(const QString& id)
{
    const auto found = held.find(id);
    if (found == held.end())
        return;
    bytesHeld -= found->bytes;
    heldByAge.remove(found->age);
    held.erase(found);
}

// The streams whose key frame came first go until the kept streams fit the budget.
void Vp8Streams::keepWithinTotal()
{
    while (bytesHeld > budget.bytesInTotal && !heldByAge.isEmpty()) {
        const QString oldest = heldByAge.first();
        dropHeld(oldest);
    }
}
