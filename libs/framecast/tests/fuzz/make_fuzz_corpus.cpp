// make_fuzz_corpus <folder>: writes the seed corpus of fuzz_dumpreader and fuzz_dumpparser,
// small dumps made with the dump builder: every event type, compressed and stored chunks,
// JPEG, PNG and VP8 pictures (camera and screen), pauses, unknown types, short sample
// meetings, and a few damaged files, among them tiny dumps that once cost gigabytes or
// minutes.
#include "dumpbuilder.h"
#include "hostiledumps.h"
#include "pictures.h"
#include "samplemeeting.h"

#include <QDir>
#include <QGuiApplication>
#include <QTextStream>

namespace {

using B = DumpBuilder;
// Every event time below is this start plus an offset in milliseconds, so the reader's 50 ms
// frames count from here.
constexpr qint64 kStart = 5000;

// Builds a dump of one chunk that holds all the given event records, with the start time set to
// kStart and the file's compression flag set as asked.
QByteArray dump(const QList<QByteArray>& events, bool compressed)
{
    B builder;
    builder.info().startTimestamp = kStart;
    builder.info().compressed = compressed;
    builder.addChunk(events);
    return builder.toByteArray();
}

// Encodes the pictures first, each VP8 stream in order, so the delta frame follows the key frame
// of the same encoder that it builds on.
QList<QByteArray> everyEventType()
{
    const QSize camera(32, 24);
    Pictures::Vp8Encoder vp8(camera);
    bool key = false;
    const QByteArray keyFrame = vp8.encode(Pictures::solid(camera, Qt::red), true, &key);
    const QByteArray delta = vp8.encode(Pictures::checkerboard(camera, Qt::red, Qt::blue, 4));
    const QSize screen(48, 32);
    Pictures::Vp8Encoder screenVp8(screen);
    const QByteArray screenKey = screenVp8.encode(Pictures::solid(screen, Qt::green), true);
    const QByteArray screenDelta = screenVp8.encode(Pictures::checkerboard(screen, Qt::green, Qt::white, 8));

    // Participants are added and placed before their pictures arrive, the pause at +400 and the
    // resume at +900 leave a 500 ms gap, and type 99 lies outside 1 to 18, so getHeaderSize gives
    // 0 for it.
    return {
        B::startAudioEvent(kStart, 1),
        B::layoutChangeEvent(kStart, 0),
        B::newParticipantEvent(kStart, "p1", "Ann"),
        B::newParticipantEvent(kStart, "p2", QStringLiteral("Zoë")),
        B::setParticipantPosEvent(kStart, "p1", 0),
        B::setParticipantPosEvent(kStart, "p2", 1),
        B::setAudioStatusEvent(kStart + 10, "p1", 1, 0),
        B::videoFrameEvent(kStart + 20, "p1", 1, QImage::Format_RGB32, 32, 24,
                           Pictures::solidJpeg(camera, Qt::yellow, 50)),
        B::videoFrameEvent(kStart + 30, "p2", 2, 0, camera.width(), camera.height(), keyFrame, true),
        B::videoFrameEvent(kStart + 80, "p2", 2, 0, camera.width(), camera.height(), delta, false),
        B::audioFrameEvent(kStart + 90, 1, QByteArray(16, 'a')),
        B::setSpeakerIdEvent(kStart + 100, "p2", QStringLiteral("Zoë")),
        B::layoutChangeEvent(kStart + 150, 1, 1),
        B::screenshareFrameEvent(kStart + 160, 0, 0, 64, 36, Pictures::solidJpeg(QSize(64, 36), Qt::gray, 50),
                                 QImage::Format_RGB32),
        B::screenshareUpdateEvent(kStart + 210, 8, 8, 16, 8, Pictures::solidJpeg(QSize(16, 8), Qt::blue, 50),
                                  QImage::Format_RGB32),
        B::cursorPixmapEvent(kStart + 220, 1, 1, 8, 8, Pictures::solidPng(QSize(8, 8), Qt::black)),
        B::cursorPosEvent(kStart + 230, 20, 10),
        B::layoutChangeEvent(kStart + 260, 1, 0),
        B::screensharingVideoFrameEvent(kStart + 270, 2, screen.width(), screen.height(), screenKey, true),
        B::screensharingVideoFrameEvent(kStart + 320, 2, screen.width(), screen.height(), screenDelta, false),
        B::pauseEvent(kStart + 400),
        B::resumeEvent(kStart + 900),
        B::layoutChangeEvent(kStart + 950, 2),
        B::setDefaultCameraEvent(kStart + 1000, "p1"),
        B::unknownEvent(kStart + 1010, 99, QByteArray("skip me")),
        B::deleteParticipantEvent(kStart + 1050, "p2"),
        B::stopAudioEvent(kStart + 1100, 1),
    };
}

// Maps each seed's file name to its bytes; QMap keeps the names sorted, and inserting a name a
// second time would replace the earlier seed.
QMap<QString, QByteArray> seeds()
{
    QMap<QString, QByteArray> files;
    const QList<QByteArray> events = everyEventType();
    files.insert("every-event-stored", dump(events, false));
    files.insert("every-event-compressed", dump(events, true));
    // Each event alone in its own dump, named with a two-digit index (i = 7 gives
    // "single-event-07"); i % 2 turns into true for odd indices, so every other one is compressed.
    for (int i = 0; i < events.size(); ++i)
        files.insert(QStringLiteral("single-event-%1").arg(i, 2, 10, QLatin1Char('0')), dump({events.at(i)}, i % 2));

    // Two chunks, the second compressed differently from the flag.
    B mixed;
    mixed.info().startTimestamp = kStart;
    // The first 8 records are joined into one stored chunk and the rest into one compressed chunk,
    // so a single file holds both kinds of chunk.
    mixed.addChunk(events.mid(0, 8).join(), false);
    mixed.addChunk(events.mid(8).join(), true);
    files.insert("mixed-chunks", mixed.toByteArray());

    // Short sample meetings with tiny pictures.
    SampleMeetingOptions sample;
    sample.durationSeconds = 2;
    sample.participants = 2;
    sample.cameraFramesPerSecond = 4;
    sample.cameraSize = QSize(32, 18);
    sample.screenSize = QSize(64, 36);
    sample.pauseSeconds = 1;
    sample.startTimestamp = kStart;
    files.insert("sample-compressed", SampleMeeting::dumpBytes(sample));
    // The second sample reuses the options above and changes only the compression and the audio
    // source type.
    sample.compressed = false;
    sample.audioSourceType = 2;
    files.insert("sample-stored", SampleMeeting::dumpBytes(sample));

    // A few damaged ones.
    const QByteArray good = files.value("every-event-stored");
    // Dropping the last 17 bytes leaves the final chunk incomplete.
    files.insert("cut-in-chunk", good.left(good.size() - 17));
    // Keeps the file header and only 10 bytes of what follows it.
    files.insert("header-only", good.left(kDumpFileHeaderSize + 10));
    B oversized;
    oversized.info().startTimestamp = kStart;
    // The record declares a 4000x4000 picture and a data size of 1 << 30 (1 GiB), but only 8 bytes
    // follow it, so the length field and the data disagree.
    oversized.addChunk(B::videoFrameEvent(kStart, "p1", 1, 0, 4000, 4000, QByteArray(8, 'x'),
                                          false, B::Overrides().withDataSize(1 << 30)),
                       false);
    files.insert("oversized-length", oversized.toByteArray());
    B wrongVersion;
    // Only the major version differs from a normal dump; the start time is left at its default.
    wrongVersion.header().versionMajor = 7;
    wrongVersion.addChunk({events.first()});
    files.insert("wrong-version", wrongVersion.toByteArray());

    // Eight camera pictures of 8192x8192 whose data does not decode, in one frame.
    QList<QByteArray> undecodable{B::newParticipantEvent(kStart, "p1", "Ann")};
    // Format_RGB32 uses 4 bytes per pixel, so each declared picture would take 8192 * 8192 * 4 =
    // 268,435,456 bytes. The eight of them would come to about 2 GiB in one frame.
    for (int i = 0; i < 8; ++i)
        undecodable << B::videoFrameEvent(kStart + 1 + i, "p1", 1, QImage::Format_RGB32, 8192, 8192,
                                          QByteArray("\xff\xd8no jpeg"));
    files.insert("undecodable-8192-pictures-in-one-frame", dump(undecodable, false));
    // A damaged time stamp about 2,000,000,000 frames ahead.
    files.insert("far-future-event", dump({B::newParticipantEvent(kStart, "p1", "Ann"),
                                           B::setAudioStatusEvent(kStart + qint64(2000000000) * 50, "p1", 1, 0)},
                                          false));
    // Dumps that name many participants, sizes or pictures: each once cost gigabytes or
    // minutes.
    files.insert("large-jpeg-cameras-30", HostileDumps::largeJpegCameras(30));
    files.insert("undecodable-cameras-20", HostileDumps::undecodableCameras(20));
    files.insert("vp8-key-frames-of-strangers", HostileDumps::vp8KeyFramesOfStrangers(8, QSize(2048, 2048)));
    files.insert("vp8-key-frame-under-many-sizes", HostileDumps::vp8KeyFrameUnderManySizes(8, QSize(2048, 2048)));
    files.insert("large-jpegs-of-stranger", HostileDumps::largeJpegsOfStranger(100));
    files.insert("pictures-in-one-frame", HostileDumps::picturesInOneFrame(2000));
    files.insert("large-pictures-then-redraws", HostileDumps::picturesThenRedraws(QSize(5000, 5000), 300));
    // Cameras that go out of sight and come back, and namings of ids that never join.
    files.insert("vp8-leaves-and-rejoins", HostileDumps::leavesAndRejoins(2, QSize(160, 120)));
    files.insert("vp8-speaker-takes-turns", HostileDumps::speakerTakesTurns(2, QSize(160, 120)));
    files.insert("vp8-key-frames-named-in-turn", HostileDumps::keyFramesNamedInTurn(4, 1, QSize(1024, 1024)));
    files.insert("vp8-strangers-named-in-one-frame", HostileDumps::strangersNamedInOneFrame(8, QSize(1024, 1024)));
    files.insert("namings-beside-stranger-frames", HostileDumps::namingsBesideStrangerFrames(500));
    // Cameras coming back together in one frame with several pictures each, and many pictures
    // of one camera in one frame.
    files.insert("vp8-cameras-join-in-one-frame",
                 HostileDumps::camerasReturnInOneFrame(6, 40, 3, HostileDumps::ReturnBy::Join));
    files.insert("vp8-cameras-named-in-turn-in-one-frame",
                 HostileDumps::camerasReturnInOneFrame(6, 40, 3, HostileDumps::ReturnBy::Speaker));
    files.insert("vp8-pictures-of-one-camera-in-one-frame",
                 HostileDumps::picturesOfOneCameraInOneFrame(20, QSize(320, 240)));
    // A camera that left, then frames of its stream and key frames in one frame.
    files.insert("vp8-stream-retired-after-leaving", HostileDumps::streamRetiredAfterLeaving(40, 3, QSize(320, 240)));
    return files;
}

} // namespace

// Writes every seed as "<name>.kzmeet" into the folder. It returns 2 on wrong usage and 1 when the
// folder cannot be made or a file cannot be written, stopping at the first failed write and
// keeping the files already written.
int main(int argc, char* argv[])
{
    // Picks the offscreen platform only when the caller has not chosen one, so the application
    // starts without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);
    if (argc != 2) {
        err << "usage: make_fuzz_corpus <folder>\n";
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    // mkpath also returns true when the folder exists already, so running again into the same
    // folder overwrites the seeds.
    if (!QDir().mkpath(folder.path())) {
        err << "make_fuzz_corpus: cannot create " << folder.path() << '\n';
        return 1;
    }
    const QMap<QString, QByteArray> files = seeds();
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QFile file(folder.filePath(it.key() + QStringLiteral(".kzmeet")));
        // A short write counts as a failure, just like a file that cannot be opened.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(it.value()) != it.value().size()) {
            err << "make_fuzz_corpus: cannot write " << file.fileName() << '\n';
            return 1;
        }
    }
    return 0;
}
