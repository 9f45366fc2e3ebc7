#pragma once

#include "dumpformat.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <compare>
#include <optional>

// The camera pictures of the frame being assembled, and where the events that move tiles or
// draw them again stand in it, so that a picture that a later picture of the same camera
// hides is known as soon as both are queued: the rule the frame is applied by, for the
// events queued so far.
class HiddenPictures
{
public:
    // Where an event stands in the frame: its queue key (time stamp) and its index there.
    struct Place
    {
        qint64 key = 0;
        qsizetype index = 0;
        auto operator<=>(const Place&) const = default;
    };

    // Whether an event of this type moves tiles or draws them again, so that a camera picture
    // before it shows although a later one of the same camera follows.
    static bool changesTiles(HeaderType type);

    // A picture of camera `id` has been queued at `place`. Returns the places of the pictures
    // of that camera it shows to be hidden, each once: the one just before it, when nothing
    // between them changes tiles, and itself, when a later one follows in the same way.
    QList<Place> pictureQueued(const QString& id, Place place);
    // An event that changes tiles has been queued under `key`.
    void tilesChangeQueued(qint64 key);
    // A picture of the shared screen (still or video) has been queued at `place`: a later one
    // replaces it whole, whatever comes between, and draws the share area anew. Returns the
    // place of the one it shows to be hidden: the latest before it, or itself when a later one
    // is queued already.
    std::optional<Place> sharePictureQueued(Place place);
    // The frame has been applied.
    void clear();

private:
    // Whether an event queued so far that changes tiles stands under a key from `from` to `to`
    // (one under the same key as a picture counts as between, whatever its index).
    bool tilesChangeBetween(qint64 from, qint64 to) const;

    QHash<QString, QMap<Place, bool>> pictures;   // per camera: whether found hidden
    QMap<qint64, int> tileChanges;                // events that change tiles, per key
    std::optional<Place> latestSharePicture;
};
