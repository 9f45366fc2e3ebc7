#pragma once

#include <QImage>
#include <QString>

// The composition layouts. A layout change may carry any int; values other than
// these three are kept as they are and draw nothing.
enum Layout : int {
    LayoutGrid = 0,
    LayoutScreenshare = 1,
    LayoutSpeaker = 2,
};

// A participant's tile slot.
using Position = int;

// One participant of the meeting, held by value in the reader's participant map.
struct Participant
{
    QString id;
    QString name;
    Position pos = 0;
    bool audioShown = false;
    bool muted = false;
    QImage image;   // last camera picture; null means the camera is off
};
