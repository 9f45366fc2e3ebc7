// VP8 cameras whose frames and joins come in any order, converted by the real program.
// A sender sends a key frame only when asked for one, so the streams here have a single key
// frame each: a camera whose key frame is lost shows the camera-off view to the end. Each
// row is judged by the colour its participant's tile shows in chosen frames of the video.
#include "dumpbuilder.h"
#include "mediaprobe.h"
#include "picturechecksums.h"
#include "pictures.h"
#include "programrun.h"
#include "testfiles.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

using B = DumpBuilder;

constexpr qint64 kStart = 1000000;   // the recordings' start time, ms
const QSize kCamera(320, 240);
const QColor kRed(200, 40, 40);
const QColor kGreen(40, 160, 60);
const QColor kBlue(40, 60, 200);
const QColor kCameraOff(43, 42, 43);
const QColor kNoTile(Qt::black);
// Inside the lone participant's picture, away from the camera-off icon and the name bar.
const QRect kTilePoint(900, 300, 40, 40);
// Inside the picture of the first of nine tiles in the grid.
const QRect kFirstOfNine(280, 150, 40, 40);

// One event at `at` ms of the recording, written in the dump in the order of `order`
// (its time unless a row says otherwise).
struct Written
{
    qint64 order;
    qint64 at;
    QByteArray bytes;
};

struct Script
{
    QList<Written> events;

    void add(qint64 at, const QByteArray& bytes, std::optional<qint64> order = {})
    {
        events << Written{order.value_or(at), at, bytes};
    }
    void join(qint64 at, std::optional<qint64> order = {})
    {
        add(at, B::newParticipantEvent(kStart + at, QStringLiteral("p1"), QStringLiteral("Ann")), order);
    }
    void leave(qint64 at) { add(at, B::deleteParticipantEvent(kStart + at, QStringLiteral("p1"))); }
    // Frames of p1's stream every 50 ms from `from` to `to`, all of one colour; the encoder's
    // first frame is its only key frame. `shift` moves the frames' time stamps (not their
    // place in the dump), as a pause does.
    void stream(Pictures::Vp8Encoder& encoder, qint64 from, qint64 to, const QColor& colour, qint64 shift = 0,
                std::optional<qint64> firstOrder = {})
    {
        for (qint64 at = from; at <= to; at += 50) {
            bool key = false;
            const QByteArray frame = encoder.encode(Pictures::solid(kCamera, colour), false, &key);
            add(at + shift,
                B::videoFrameEvent(kStart + at + shift, QStringLiteral("p1"), 2, 0, kCamera.width(), kCamera.height(),
                                   frame, key),
                at == from && firstOrder ? firstOrder : std::optional<qint64>(at + shift));
        }
    }
    // One frame of `id`'s stream at `at` ms, of the encoder's size, written in the dump at
    // `order` (its time unless given).
    void vp8(Pictures::Vp8Encoder& encoder, const QString& id, qint64 at, const QColor& colour,
             std::optional<qint64> order = {}, bool forceKey = false)
    {
        bool key = false;
        const QSize size = encoder.size();
        const QByteArray frame = encoder.encode(Pictures::solid(size, colour), forceKey, &key);
        add(at, B::videoFrameEvent(kStart + at, id, 2, 0, size.width(), size.height(), frame, key), order);
    }
    // The recording ends at `at`.
    void end(qint64 at) { add(at, B::setAudioStatusEvent(kStart + at, QStringLiteral("p1"), 1, 0)); }

    // The dump in the order written, or with every event in the order of its time.
    QByteArray dump(bool inTimeOrder = false) const
    {
        QList<Written> sorted = events;
        std::stable_sort(sorted.begin(), sorted.end(), [inTimeOrder](const Written& a, const Written& b) {
            return inTimeOrder ? a.at < b.at : a.order < b.order;
        });
        QList<QByteArray> bytes;
        for (const Written& w : sorted)
            bytes << w.bytes;
        B builder;
        builder.info().startTimestamp = kStart;
        builder.addChunk(bytes);
        return builder.toByteArray();
    }
};

using Maker = std::function<QByteArray()>;
using ScriptMaker = std::function<Script()>;
struct Look
{
    double seconds;
    QColor colour;
    QRect where = kTilePoint;
};

} // namespace

Q_DECLARE_METATYPE(Maker)
Q_DECLARE_METATYPE(ScriptMaker)
Q_DECLARE_METATYPE(QList<Look>)

class TestVp8Joins : public QObject
{
    Q_OBJECT
private slots:
    void cameraShowsFromTheJoin_data();
    void cameraShowsFromTheJoin();
    void lateEventsGiveThePicturesOfTheTimeOrder_data();
    void lateEventsGiveThePicturesOfTheTimeOrder();
    void picturesLetGoOfDrawAsTheirSize_data();
    void picturesLetGoOfDrawAsTheirSize();
};

void TestVp8Joins::cameraShowsFromTheJoin_data()
{
    QTest::addColumn<Maker>("dump");
    QTest::addColumn<QList<Look>>("looks");

    QTest::newRow("key frame 10 ms before the join, in the same frame") << Maker([] {
        Script s;
        Pictures::Vp8Encoder encoder(kCamera);
        s.stream(encoder, 60, 2960, kRed);
        s.join(70);
        s.end(3000);
        return s.dump();
    }) << QList<Look>{{0.1, kRed}, {0.5, kRed}, {2.9, kRed}};

    QTest::newRow("a lone key frame written before the join, stamped after it") << Maker([] {
        Script s;
        Pictures::Vp8Encoder encoder(kCamera);
        s.stream(encoder, 75, 75, kRed, 0, 65);
        s.join(70);
        s.end(2000);
        return s.dump();
    }) << QList<Look>{{0.05, kRed}, {1.9, kRed}};

    QTest::newRow("the stream starts 3 s before the join") << Maker([] {
        Script s;
        Pictures::Vp8Encoder encoder(kCamera);
        s.stream(encoder, 10, 2960, kBlue);
        s.stream(encoder, 3010, 5960, kRed);
        s.join(3005);
        s.end(6000);
        return s.dump();
    }) << QList<Look>{{2.0, kNoTile}, {3.1, kRed}, {5.9, kRed}};

    QTest::newRow("a join that a pause pushes out") << Maker([] {
        Script s;
        Pictures::Vp8Encoder encoder(kCamera);
        s.stream(encoder, 900, 900, kBlue);
        s.add(950, B::pauseEvent(kStart + 950));
        s.add(2950, B::resumeEvent(kStart + 2950));
        s.join(2960);
        s.stream(encoder, 1000, 3000, kRed, 2000);
        s.end(5000);
        return s.dump();
    }) << QList<Look>{{1.1, kRed}, {2.9, kRed}};

    QTest::newRow("quick rejoin: leave at 1010, new key frame at 1060, join at 1065") << Maker([] {
        Script s;
        Pictures::Vp8Encoder first(kCamera), second(kCamera);
        s.join(0);
        s.stream(first, 10, 960, kBlue);
        s.leave(1010);
        s.stream(second, 1060, 2960, kGreen);
        s.join(1065);
        s.end(3000);
        return s.dump();
    }) << QList<Look>{{0.5, kBlue}, {1.1, kGreen}, {2.9, kGreen}};

    QTest::newRow("quick rejoin within the frame of the leave") << Maker([] {
        Script s;
        Pictures::Vp8Encoder first(kCamera), second(kCamera);
        s.join(0);
        s.stream(first, 10, 960, kBlue);
        s.leave(1010);
        s.stream(second, 1020, 2970, kGreen);
        s.join(1030);
        s.end(3000);
        return s.dump();
    }) << QList<Look>{{0.5, kBlue}, {1.1, kGreen}, {2.9, kGreen}};

    QTest::newRow("quick rejoin: new key frame written before the leave") << Maker([] {
        Script s;
        Pictures::Vp8Encoder first(kCamera), second(kCamera);
        s.join(0);
        s.stream(first, 10, 960, kBlue);
        s.leave(1010);
        s.stream(second, 1020, 2970, kGreen, 0, 1005);
        s.join(1030);
        s.end(3000);
        return s.dump();
    }) << QList<Look>{{0.5, kBlue}, {1.1, kGreen}, {2.9, kGreen}};

    QTest::newRow("rejoin seconds later, new key frame after the join") << Maker([] {
        Script s;
        Pictures::Vp8Encoder first(kCamera), second(kCamera);
        s.join(0);
        s.stream(first, 10, 960, kBlue);
        s.leave(1010);
        s.join(3000);
        s.stream(second, 3020, 4970, kGreen);
        s.end(5000);
        return s.dump();
    }) << QList<Look>{{0.5, kBlue}, {2.0, kNoTile}, {3.1, kGreen}, {4.9, kGreen}};

    QTest::newRow("rejoin seconds later, the stream going on without a key frame") << Maker([] {
        Script s;
        Pictures::Vp8Encoder encoder(kCamera);
        s.join(0);
        s.stream(encoder, 10, 960, kBlue);
        s.leave(1010);
        s.stream(encoder, 1010, 4970, kGreen);
        s.join(3000);
        s.end(5000);
        return s.dump();
    }) << QList<Look>{{0.5, kBlue}, {2.0, kNoTile}, {3.1, kGreen}, {4.9, kGreen}};

    QTest::newRow("a speaker before the join, then another speaker, then the join") << Maker([] {
        Script s;
        Pictures::Vp8Encoder encoder(kCamera);
        s.add(10, B::setSpeakerIdEvent(kStart + 10, QStringLiteral("p1"), QStringLiteral("Ann")));
        s.stream(encoder, 60, 2960, kRed);
        s.add(500, B::setSpeakerIdEvent(kStart + 500, QStringLiteral("p2"), QStringLiteral("Bob")));
        s.join(1500);
        s.end(3000);
        return s.dump();
    }) << QList<Look>{{1.0, kNoTile}, {1.6, kRed}, {2.9, kRed}};

    QTest::newRow("rejoin seconds later, new key frame 2 s before the join") << Maker([] {
        Script s;
        Pictures::Vp8Encoder first(kCamera), second(kCamera);
        s.join(0);
        s.stream(first, 10, 960, kBlue);
        s.leave(1010);
        s.stream(second, 1020, 4970, kGreen);
        s.join(3000);
        s.end(5000);
        return s.dump();
    }) << QList<Look>{{0.5, kBlue}, {2.0, kNoTile}, {3.1, kGreen}, {4.9, kGreen}};

    // One stream that changes colour every 600 ms while its participant is away, each time.
    const auto returns = [](qint64 away) {
        return Maker([away] {
            Script s;
            Pictures::Vp8Encoder encoder(kCamera);
            const QList<QColor> colours{kRed, kGreen, kBlue};
            s.join(0);
            s.stream(encoder, 10, 1060, kRed);
            for (int k = 0; k < 5; ++k) {
                const qint64 from = 1110 + 600 * k;
                s.stream(encoder, from, from + 550, colours[(k + 1) % 3]);
                s.leave(from - 100);
                s.join(from - 100 + away);
            }
            s.end(4200);
            return s.dump();
        });
    };
    const QList<Look> eachReturn{{1.4, kGreen}, {2.0, kBlue}, {2.6, kRed}, {3.2, kGreen}, {3.8, kBlue}};
    QTest::newRow("five returns 200 ms after each leave, the stream going on") << returns(200) << eachReturn;
    QTest::newRow("five returns within the frame of each leave") << returns(20) << eachReturn;

    // One frame holds, in this file order: an inter frame of the stream p1 sent before it
    // joined, `keys` key frames of a new, smaller stream (written late) and the join (written
    // late). The inter frame, the last picture of the frame, shows.
    const auto newStreamsBeforeTheJoin = [](int keys) {
        return Maker([keys] {
            Script s;
            Pictures::Vp8Encoder first(QSize(160, 120)), second(QSize(96, 64));
            for (qint64 at = 10; at <= 460; at += 50)
                s.vp8(first, QStringLiteral("p1"), at, kBlue);
            s.vp8(first, QStringLiteral("p1"), 540, kRed, 530);
            for (int k = 0; k < keys; ++k)
                s.vp8(second, QStringLiteral("p1"), 515 + 5 * k, kGreen, 531 + k, true);
            s.join(505, 539);
            s.end(2000);
            return s.dump();
        });
    };
    QTest::newRow("one key frame of a new stream between a frame and the join")
        << newStreamsBeforeTheJoin(1) << QList<Look>{{0.5, kRed}, {1.9, kRed}};
    QTest::newRow("two key frames of a new stream between a frame and the join")
        << newStreamsBeforeTheJoin(2) << QList<Look>{{0.5, kRed}, {1.9, kRed}};

    // p1 joins; its next picture opens the next frame, in which 8 cameras of 1920x1080 that
    // had not joined send a picture, join and send another (written up to 29 ms late). p1's
    // picture after that frame opens the frame after it. Each frame shows p1's own picture.
    QTest::newRow("a picture that opens a frame in which eight large cameras join") << Maker([] {
        Script s;
        Pictures::Vp8Encoder p1(kCamera);
        s.vp8(p1, QStringLiteral("p1"), 10, kBlue);
        s.vp8(p1, QStringLiteral("p1"), 60, kBlue);
        s.join(70);
        s.vp8(p1, QStringLiteral("p1"), 129, kRed, 100);
        std::vector<std::unique_ptr<Pictures::Vp8Encoder>> large;
        for (int i = 1; i <= 8; ++i) {
            const QString id = QStringLiteral("q%1").arg(i);
            large.push_back(std::make_unique<Pictures::Vp8Encoder>(QSize(1920, 1080)));
            s.vp8(*large.back(), id, 100 + i, kBlue, 101 + i);
            s.add(110 + i, B::newParticipantEvent(kStart + 110 + i, id, id), 110 + i);
            s.add(110 + i, B::setParticipantPosEvent(kStart + 110 + i, id, i), 110 + i);
            s.vp8(*large.back(), id, 120 + i, kGreen, 120 + i);
        }
        s.vp8(p1, QStringLiteral("p1"), 160, kGreen);
        s.end(1000);
        return s.dump();
    }) << QList<Look>{{0.1, kRed, kFirstOfNine}, {0.15, kGreen, kFirstOfNine}};
}

void TestVp8Joins::cameraShowsFromTheJoin()
{
    QFETCH(Maker, dump);
    QFETCH(QList<Look>, looks);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("rec_1.kzmeet"));
    QVERIFY(TestFiles::write(path, dump()));
    ProgramRun::Options options;
    options.automation = QStringLiteral("no");
    const ProgramRun run = ProgramRun::run(
        QStringLiteral(FRAMECAST_BINARY), {"--dump-location", path, "--video-location", dir.filePath(QStringLiteral("out"))},
        options);
    QVERIFY2(!run.crashed, qPrintable(run.err));
    QCOMPARE(run.exitCode, 0);

    MediaProbe probe;
    QVERIFY2(probe.open(dir.filePath(QStringLiteral("out.mov"))), qPrintable(probe.errorString()));
    QList<QColor> seen(looks.size());
    QVERIFY(probe.forEachVideoFrame([&](const MediaProbe::Frame& frame) {
        for (int i = 0; i < looks.size(); ++i) {
            if (qAbs(frame.seconds - looks[i].seconds) < 0.01)
                seen[i] = MediaProbe::averageColour(frame.image, looks[i].where);
        }
        return true;
    }));
    for (int i = 0; i < looks.size(); ++i) {
        QVERIFY2(seen[i].isValid(), qPrintable(QStringLiteral("no frame at %1 s").arg(looks[i].seconds)));
        QVERIFY2(MediaProbe::colourNear(seen[i], looks[i].colour),
                 qPrintable(QStringLiteral("at %1 s the tile shows %2, not %3")
                                .arg(looks[i].seconds)
                                .arg(seen[i].name(), looks[i].colour.name())));
    }
}

// A shown camera's pictures are decoded as they are read, and one that a later picture of the
// same frame hides lets go of its pixels at once. An event written late that comes between the
// two changes nothing of what the frame ends with: the pictures equal those of the same dump
// in time order.
void TestVp8Joins::lateEventsGiveThePicturesOfTheTimeOrder_data()
{
    QTest::addColumn<ScriptMaker>("script");

    const QList<QColor> colours{kRed, kGreen, kBlue};
    QTest::newRow("an audio status between two pictures of a frame") << ScriptMaker([] {
        Script s;
        Pictures::Vp8Encoder encoder(kCamera);
        s.join(0);
        s.stream(encoder, 10, 460, kBlue);
        s.vp8(encoder, QStringLiteral("p1"), 505, kRed);
        s.vp8(encoder, QStringLiteral("p1"), 540, kGreen);
        s.add(520, B::setAudioStatusEvent(kStart + 520, QStringLiteral("p1"), 1, 1), 541);
        s.stream(encoder, 560, 1000, kBlue);
        s.end(1100);
        return s;
    });
    QTest::newRow("another participant joining between pictures of a frame") << ScriptMaker([colours] {
        Script s;
        Pictures::Vp8Encoder encoder(kCamera);
        s.join(0);
        s.stream(encoder, 10, 460, kBlue);
        for (int i = 0; i < 5; ++i)
            s.vp8(encoder, QStringLiteral("p1"), 505 + 10 * i, colours[i % 3]);
        s.add(530, B::newParticipantEvent(kStart + 530, QStringLiteral("p2"), QStringLiteral("Bob")), 546);
        s.add(530, B::setParticipantPosEvent(kStart + 530, QStringLiteral("p2"), 1), 546);
        s.end(1100);
        return s;
    });
    QTest::newRow("speaker view: another speaker, then the camera again, between its pictures") << ScriptMaker([colours] {
        Script s;
        Pictures::Vp8Encoder encoder(kCamera);
        s.join(0);
        s.add(0, B::newParticipantEvent(kStart, QStringLiteral("p2"), QStringLiteral("Bob")));
        s.add(0, B::layoutChangeEvent(kStart, 2));
        s.add(0, B::setSpeakerIdEvent(kStart, QStringLiteral("p1"), QStringLiteral("Ann")));
        s.stream(encoder, 10, 460, kBlue);
        for (int i = 0; i < 4; ++i)
            s.vp8(encoder, QStringLiteral("p1"), 505 + 10 * i, colours[i % 3]);
        s.add(512, B::setSpeakerIdEvent(kStart + 512, QStringLiteral("p2"), QStringLiteral("Bob")), 545);
        s.add(522, B::setSpeakerIdEvent(kStart + 522, QStringLiteral("p1"), QStringLiteral("Ann")), 545);
        s.end(1100);
        return s;
    });
    // Read before the frame of the join is applied, the key frame waits undecoded; the next
    // picture, decoded as it is read, passes it on the way. The speaker view draws it although
    // that picture hides it.
    QTest::newRow("speaker view: a key frame that opens the frame after the join") << ScriptMaker([] {
        Script s;
        Pictures::Vp8Encoder encoder(kCamera);
        s.add(0, B::newParticipantEvent(kStart, QStringLiteral("p2"), QStringLiteral("Bob")));
        s.add(0, B::layoutChangeEvent(kStart, 2));
        s.add(500, B::setSpeakerIdEvent(kStart + 500, QStringLiteral("p1"), QStringLiteral("Ann")));
        s.join(510);
        s.vp8(encoder, QStringLiteral("p1"), 560, kRed);
        s.add(551, B::setAudioStatusEvent(kStart + 551, QStringLiteral("p2"), 1, 1), 561);
        s.vp8(encoder, QStringLiteral("p1"), 570, kGreen);
        s.stream(encoder, 610, 1000, kBlue);
        s.end(1100);
        return s;
    });
    QTest::newRow("shared screen: pictures, cursor pictures, moves and updates between") << ScriptMaker([colours] {
        Script s;
        const QSize screen(640, 360);
        Pictures::Vp8Encoder encoder(screen);
        s.join(0);
        s.add(0, B::layoutChangeEvent(kStart, 1));
        const auto share = [&](qint64 at, const QColor& colour, qint64 order) {
            bool key = false;
            const QByteArray frame = encoder.encode(Pictures::solid(screen, colour), false, &key);
            s.add(at, B::screensharingVideoFrameEvent(kStart + at, 2, screen.width(), screen.height(), frame, key), order);
        };
        const auto cursor = [&](qint64 at, const QColor& colour, qint64 order) {
            s.add(at, B::cursorPixmapEvent(kStart + at, 2, 2, 24, 24, Pictures::solidPng(QSize(24, 24), colour)), order);
        };
        for (qint64 at = 10; at <= 460; at += 50)
            share(at, kBlue, at);
        for (int i = 0; i < 4; ++i) {
            share(505 + 10 * i, colours[i % 3], 505 + 10 * i);
            cursor(506 + 10 * i, colours[(i + 1) % 3], 506 + 10 * i);
        }
        s.add(512, B::cursorPosEvent(kStart + 512, 300, 200), 546);
        s.add(523, B::screenshareUpdateEvent(kStart + 523, 10, 10, 64, 64, Pictures::solidJpeg(QSize(64, 64), kRed)), 547);
        s.add(533, B::cursorPosEvent(kStart + 533, 100, 100), 548);
        s.end(1100);
        return s;
    });
}

void TestVp8Joins::lateEventsGiveThePicturesOfTheTimeOrder()
{
    QFETCH(ScriptMaker, script);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Script s = script();
    const QString written = dir.filePath(QStringLiteral("written.kzmeet"));
    const QString inTime = dir.filePath(QStringLiteral("in-time.kzmeet"));
    QVERIFY(TestFiles::write(written, s.dump()));
    QVERIFY(TestFiles::write(inTime, s.dump(true)));
    QStringList errors;
    const QStringList pictures = PictureChecksums::readDump(written, false, &errors);
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
    QVERIFY(pictures.size() > 10);
    QCOMPARE(pictures, PictureChecksums::readDump(inTime, false));
}

// A VP8 picture let go of because a later one hides it is still drawn where the frame draws it
// (the speaker view draws hidden pictures too, and an event written late may come between),
// as a stand-in of its size: the frame ends as with any other picture of that size, here a
// JPEG picture that is never let go of. Every VP8 frame is a key frame of its own, so that each
// decodes alone, the same in both dumps.
void TestVp8Joins::picturesLetGoOfDrawAsTheirSize_data()
{
    QTest::addColumn<bool>("lateStatus");   // an audio status written after the frame's last picture
    QTest::newRow("hidden in the speaker view") << false;
    QTest::newRow("an audio status written late between them") << true;
}

void TestVp8Joins::picturesLetGoOfDrawAsTheirSize()
{
    QFETCH(bool, lateStatus);

    const auto script = [lateStatus](bool vp8) {
        Script s;
        const QString p1 = QStringLiteral("p1");
        s.join(0);
        s.add(0, B::newParticipantEvent(kStart, QStringLiteral("p2"), QStringLiteral("Bob")));
        s.add(0, B::layoutChangeEvent(kStart, 2));
        s.add(0, B::setSpeakerIdEvent(kStart, p1, QStringLiteral("Ann")));
        const QList<QColor> colours{kRed, kGreen, kBlue};
        for (qint64 frame = 500; frame < 1000; frame += 50) {
            for (int i = 0; i < 3; ++i) {
                const qint64 at = frame + 5 + 15 * i;
                const QColor colour = colours[(frame / 50 + i) % 3];
                if (vp8 || i == 2)
                    s.add(at, B::videoFrameEvent(kStart + at, p1, 2, 0, kCamera.width(), kCamera.height(),
                                                 Pictures::vp8KeyFrame(Pictures::solid(kCamera, colour)), true));
                else
                    s.add(at, B::videoFrameEvent(kStart + at, p1, 1, QImage::Format_RGB32, kCamera.width(),
                                                 kCamera.height(), Pictures::solidJpeg(kCamera, colour)));
            }
            if (lateStatus)
                s.add(frame + 12, B::setAudioStatusEvent(kStart + frame + 12, p1, 1, quint8(frame / 50 % 2)),
                      frame + 46);
        }
        s.end(1100);
        return s;
    };

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString letGo = dir.filePath(QStringLiteral("vp8.kzmeet"));
    const QString jpeg = dir.filePath(QStringLiteral("jpeg.kzmeet"));
    QVERIFY(TestFiles::write(letGo, script(true).dump()));
    QVERIFY(TestFiles::write(jpeg, script(false).dump()));
    QStringList errors;
    const QStringList pictures = PictureChecksums::readDump(letGo, false, &errors);
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
    QVERIFY(pictures.size() > 10);
    QCOMPARE(pictures, PictureChecksums::readDump(jpeg, false));
}

QTEST_MAIN(TestVp8Joins)
#include "tst_vp8joins.moc"
