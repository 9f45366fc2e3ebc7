#pragma once

#include <QByteArray>
#include <QSize>

// Small dumps that name many participants, sizes or pictures: each costs a few kilobytes
// or megabytes of file, and a converter that follows what the dump claims instead of what
// the canvas shows spends gigabytes or minutes on it. Shared by the tests that run them
// through the program and by the fuzz corpus.
namespace HostileDumps {

// JPEG data of a tiny picture whose frame header claims `size`: a decoder fills in the
// missing scan data and gives a picture of that size.
QByteArray jpegClaiming(QSize size);

// `participants` participants, each with one camera picture of jpegClaiming(5792x5792)
// (the event claims 320x180).
QByteArray largeJpegCameras(int participants);

// `participants` participants, each with one camera picture whose data does not decode;
// participant i claims 8192x(8192 - i).
QByteArray undecodableCameras(int participants);

// `ids` ids that never join, each with one VP8 key frame of `frame` (a real one).
QByteArray vp8KeyFramesOfStrangers(int ids, QSize frame);

// One participant with a VP8 stream of `frames` frames of `frame` (one key frame, then a
// picture that moves in every frame), and `ids` ids that never join sending the same stream
// alongside; without them (withStrangers false), the twin.
QByteArray vp8StreamsOfStrangers(int ids, int frames, QSize frame, bool withStrangers = true);

// One participant whose VP8 key frame of `frame` comes `sizes` times, each time with
// another size in the event header.
QByteArray vp8KeyFrameUnderManySizes(int sizes, QSize frame);

// One participant with a small camera picture over `frames` frames, and in every frame one
// camera picture of jpegClaiming(5792x5792) for an id that never joins; without pictures,
// the twin of the same length.
QByteArray largeJpegsOfStranger(int frames, bool withPictures = true);

// One participant and `pictures` small JPEG camera pictures of it, all in one 50 ms frame;
// 1 gives the twin with only the last picture.
QByteArray picturesInOneFrame(int pictures);

// 16 participants with one JPEG camera picture of `picture` each (a real one), then
// `redraws` audio-status changes a millisecond apart, each a full redraw.
QByteArray picturesThenRedraws(QSize picture, int redraws);

// One participant with a VP8 stream of `frame` at 10 pictures a second (one key frame) who
// leaves and joins again every 200 ms for `seconds`; without returns, the twin.
QByteArray leavesAndRejoins(int seconds, QSize frame, bool withReturns = true);

// In the speaker layout, an id that never joins sends a VP8 stream of `frame` at 10 pictures
// a second (one key frame) and is named active speaker in turn with a participant every
// 200 ms for `seconds`; without the turns (it is named once), the twin.
QByteArray speakerTakesTurns(int seconds, QSize frame, bool withTurns = true);

// `ids` ids that never join, with one VP8 key frame of `frame` each, all named active speaker
// in turn in every frame for `seconds`; without the namings, the twin of the same length.
QByteArray keyFramesNamedInTurn(int ids, int seconds, QSize frame, bool withNamings = true);

// `ids` ids that never join, with one tiny VP8 key frame each, then a cursor move in every
// frame for `seconds`; without the ids, the twin.
QByteArray keyFramesOfManyStrangers(int ids, int seconds, bool withStrangers = true);

// `ids` ids that never join, each with a VP8 key frame of `frame`, all named active speaker
// within one frame, each followed by another key frame of its own.
QByteArray strangersNamedInOneFrame(int ids, QSize frame);

// In the grid layout, one frame that names `ids` ids that never join active speaker, each
// beside a tiny VP8 key frame of its own; without the frames, the twin.
QByteArray namingsBesideStrangerFrames(int ids, bool withFrames = true);

// `cameras` ids send a 64x48 VP8 stream of `frames` frames each (one key frame, ten frames
// in every 50 ms), then one frame holds `rounds` rounds of one more picture of each, every
// round closed by an audio-status change. `ReturnBy::Join`: all of them join at the start of
// that frame; `ReturnBy::JoinedAllAlong`: they joined before their streams began, the twin;
// `ReturnBy::Speaker`: in the speaker layout, each picture follows its id's naming as active
// speaker.
enum class ReturnBy { Join, JoinedAllAlong, Speaker };
QByteArray camerasReturnInOneFrame(int cameras, int frames, int rounds, ReturnBy by);

// A participant with a VP8 stream of `frame` (a still picture) shows its key frame and leaves;
// one later 50 ms frame holds `keyFrames` rounds of `heldFrames` frames of that stream, each
// round closed by a key frame. Without the leave (leaves false), the twin: the same frames of
// a camera that shows.
QByteArray streamRetiredAfterLeaving(int heldFrames, int keyFrames, QSize frame, bool leaves = true);

// One participant whose VP8 stream of `frame` sends `pictures` pictures whose time stamps
// all fall in one 50 ms frame.
QByteArray picturesOfOneCameraInOneFrame(int pictures, QSize frame);

// A participant who joins in a 50 ms frame with `pictures` VP8 pictures of `frame` (a still
// picture), each followed by an audio-status change, so that each shows. They are written in
// stream order in four runs whose time stamps go back, so that the frame asks for the last run
// first; in time order (inReverse false), the twin.
QByteArray returningCameraInReverseRuns(int pictures, QSize frame, bool inReverse = true);

// In the speaker layout, a participant who joins and is named speaker in a 50 ms frame whose
// `pictures` VP8 pictures of `frame` are written in stream order with time stamps in the
// reverse order: the frame asks for the last first, and each picture the decoder passes on its
// way is drawn, painted over by the one after it.
QByteArray speakerPicturesInReverseOrder(int pictures, QSize frame);

// In the screen-share layout, `pictures` VP8 pictures of the shared screen of `frame` whose
// time stamps all fall in one 50 ms frame.
QByteArray sharePicturesInOneFrame(int pictures, QSize frame);

// In the screen-share layout, `pictures` cursor pictures of `side` x `side` (PNG data of a few
// hundred bytes each) whose time stamps all fall in one 50 ms frame.
QByteArray cursorPicturesInOneFrame(int pictures, int side);

} // namespace HostileDumps
