/*
 * Decides, while a frame's events are queued, which camera and share pictures a later picture will
 * cover before anything shows them. Each camera keeps a sorted map from place to a hidden flag,
 * tile-changing events are counted per key, and only the newest share picture is remembered; clear
 * resets all three once the frame is applied.
 */
#include "hiddenpictures.h"

#include <utility>

bool HiddenPictures::changesTiles(HeaderType type)
{
    // Resume, Pause and any unknown value fall to the default and count as changing tiles.
    switch (type) {
    case HeaderType::VideoFrame:
    case HeaderType::SetDefaultCamera:
    case HeaderType::AudioFrame:
    case HeaderType::ScreenshareFrame:
    case HeaderType::ScreenshareUpdate:
    case HeaderType::CursorPos:
    case HeaderType::CursorPixmap:
    case HeaderType::StartAudio:
    case HeaderType::StopAudio:
    case HeaderType::ScreensharingVideoFrame:
        return false;
    default:
        return true;
    }
}

QList<HiddenPictures::Place> HiddenPictures::pictureQueued(const QString& id, Place place)
{
    QMap<Place, bool>& queued = pictures[id];
    QList<Place> hidden;
    const auto next = queued.upperBound(place);
    // Example: pictures at keys 100 and 200 with a tile change at 150 both stay shown; without
    // that change the earlier one is hidden.
    const bool hiddenItself = next != queued.end() && !tilesChangeBetween(place.key, next.key().key);
    if (hiddenItself)
        hidden << place;
    if (next != queued.begin()) {
        const auto previous = std::prev(next);
        if (!previous.value() && !tilesChangeBetween(previous.key().key, place.key)) {
            previous.value() = true;
            hidden << previous.key();
        }
    }
    queued.insert(place, hiddenItself);
    return hidden;
}

void HiddenPictures::tilesChangeQueued(qint64 key)
{
    ++tileChanges[key];
}

std::optional<HiddenPictures::Place> HiddenPictures::sharePictureQueued(Place place)
{
    if (latestSharePicture && place < *latestSharePicture)
        return place;
    return std::exchange(latestSharePicture, place);
}

void HiddenPictures::clear()
{
    pictures.clear();
    tileChanges.clear();
    latestSharePicture.reset();
}

bool HiddenPictures::tilesChangeBetween(qint64 from, qint64 to) const
{
    const auto first = tileChanges.lowerBound(from);
    return first != tileChanges.cend() && first.key() <= to;
}
