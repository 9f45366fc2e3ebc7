// The compositor behind the real reader: dumps written byte for byte are read on the
// reader's own thread, and the pictures it hands over are checked.

#include "dumpbuilder.h"
#include "overlaypicture.h"
#include "pictures.h"
#include "recreator.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

struct HandOver
{
    QImage image;
    qint64 frameIndex = 0;
    int repeat = 0;
};

QList<HandOver> readDump(const QString& path, bool overlay)
{
    QList<HandOver> frames;
    const QSharedPointer<Recreator> reader = Recreator::Create(path, Recreator::RecreateOptions{overlay});
    QObject::connect(
        reader.data(), &Recreator::videoFrame, reader.data(),
        [&frames](QImage image, qint64 index, int repeat) { frames.append({image, index, repeat}); },
        Qt::DirectConnection);
    reader->start();
    if (!reader->wait(QDeadlineTimer(120000)))   // a hang guard only
        qFatal("the reader did not end");
    return frames;
}

// The last picture the reader hands over, as a copy of its own (the canvas stays unshared),
// and the camera pictures it applied, decoded or not.
struct LastCanvas
{
    QImage image;
    int decodedPictures = 0;
    int undecodedPictures = 0;
};

LastCanvas readLastCanvas(const QString& path)
{
    LastCanvas last;
    const QSharedPointer<Recreator> reader = Recreator::Create(path, Recreator::RecreateOptions{});
    QObject::connect(
        reader.data(), &Recreator::videoFrame, reader.data(),
        [&last](const QImage& image) { last.image = image.copy(); }, Qt::DirectConnection);
    reader->setEventObserver([&last](const Event& event, qint64, int) {
        if (event.type != HeaderType::VideoFrame)
            return;
        if (event.data.value<VideoFrame>().image.isNull())
            ++last.undecodedPictures;
        else
            ++last.decodedPictures;
    });
    reader->start();
    if (!reader->wait(QDeadlineTimer(120000)))   // a hang guard only
        qFatal("the reader did not end");
    return last;
}

} // namespace

class TestCompositorDump : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void quietStretch_data();
    void quietStretch();
    void meetingPicture();
    void hiddenPicturesLeaveTheSameCanvas_data();
    void hiddenPicturesLeaveTheSameCanvas();

private:
    QTemporaryDir m_dir;
    QImage m_oneFrameCanvas;
};

void TestCompositorDump::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TestCompositorDump::quietStretch_data()
{
    using Runs = QList<std::pair<qint64, int>>;
    QTest::addColumn<bool>("overlay");
    QTest::addColumn<Runs>("runs");
    QTest::addColumn<QStringList>("clock");
    // Events in frame 0 and frame 70 (3.5 s): frames 1 to 69 are one quiet stretch.
    QTest::newRow("overlay on")
        << true << Runs{{0, 1}, {1, 19}, {20, 20}, {40, 20}, {60, 10}, {70, 1}}
        << QStringList{"00:00:00", "00:00:00", "00:00:01", "00:00:02", "00:00:03", "00:00:03"};
    QTest::newRow("overlay off") << false << Runs{{0, 1}, {1, 69}, {70, 1}} << QStringList();
}

void TestCompositorDump::quietStretch()
{
    QFETCH(bool, overlay);
    using Runs = QList<std::pair<qint64, int>>;
    QFETCH(Runs, runs);
    QFETCH(QStringList, clock);

    DumpBuilder dump;
    dump.info().startTimestamp = 5000;
    dump.addChunk({DumpBuilder::newParticipantEvent(5000, "p1", "Ann"),
                   DumpBuilder::videoFrameEvent(5010, "p1", 1, QImage::Format_RGB32, 320, 180,
                                                Pictures::solidJpeg(QSize(320, 180), Qt::red)),
                   DumpBuilder::setAudioStatusEvent(5000 + 3500, "p1", 1, 0)});
    const QString path = m_dir.filePath(QStringLiteral("quiet.kzmeet"));
    QVERIFY(dump.writeTo(path));

    const QList<HandOver> frames = readDump(path, overlay);
    Runs got;
    for (const HandOver& f : frames)
        got.append({f.frameIndex, f.repeat});
    QCOMPARE(got, runs);
    for (int i = 0; i < clock.size(); ++i)
        QCOMPARE(frames[i].image, OverlayPicture::drawn(frames[i].image, clock[i]));
    if (!overlay) {
        // Without the overlay the corner shows the tile, not a clock.
        QCOMPARE(QColor(frames[0].image.pixel(60, 20)).blue(), 0);
    }
}

void TestCompositorDump::meetingPicture()
{
    // Two participants in the grid, the second one's camera off; then a change to the
    // speaker layout with the first one speaking.
    DumpBuilder dump;
    dump.addChunk({DumpBuilder::newParticipantEvent(0, "a", "Ann"),
                   DumpBuilder::newParticipantEvent(0, "b", "Bob"),
                   DumpBuilder::setParticipantPosEvent(0, "b", 1),
                   DumpBuilder::videoFrameEvent(10, "a", 1, QImage::Format_RGB32, 640, 360,
                                                Pictures::solidJpeg(QSize(640, 360), Qt::blue)),
                   DumpBuilder::setSpeakerIdEvent(60, "a", "Ann"),
                   DumpBuilder::layoutChangeEvent(60, 2)});
    const QString path = m_dir.filePath(QStringLiteral("meeting.kzmeet"));
    QVERIFY(dump.writeTo(path));

    const QList<HandOver> frames = readDump(path, false);
    QCOMPARE(frames.size(), 2);
    const QImage grid = frames[0].image;
    QCOMPARE(grid.size(), QSize(1920, 1080));
    auto near = [](QRgb p, const QColor& c) {
        return qAbs(qRed(p) - c.red()) <= 8 && qAbs(qGreen(p) - c.green()) <= 8
            && qAbs(qBlue(p) - c.blue()) <= 8;
    };
    // Grid of two: tiles (20, 278, 940, 528) and (964, 278, 940, 528).
    QVERIFY(near(grid.pixel(490, 500), Qt::blue));
    QVERIFY(near(grid.pixel(964 + 5, 278 + 5), QColor(43, 42, 43)));
    QVERIFY(near(grid.pixel(19, 500), Qt::black));
    QVERIFY(near(grid.pixel(960, 500), Qt::black));

    // Speaker layout: the strip on top and the large view below it.
    const QImage speaker = frames[1].image;
    QCOMPARE(frames[1].frameIndex, qint64(1));
    QVERIFY(near(speaker.pixel(960, 500), Qt::blue));
    QVERIFY(near(speaker.pixel(96, 107), Qt::blue));
    QVERIFY(near(speaker.pixel(95, 500), Qt::black));
    QVERIFY(near(speaker.pixel(786 + 80, 4 + 40), Qt::blue));               // a's strip tile
    QVERIFY(near(speaker.pixel(964 + 5, 4 + 5), QColor(43, 42, 43)));       // b's strip tile
}

// Camera pictures of one frame that a later picture of the same participant replaces are
// neither decoded nor drawn; what their tiles draw beyond themselves (name, audio icon) is.
// The canvas ends as when every picture comes in a frame of its own and is drawn.
void TestCompositorDump::hiddenPicturesLeaveTheSameCanvas_data()
{
    QTest::addColumn<int>("layout");
    QTest::addColumn<quint8>("stripOnTop");
    QTest::addColumn<QString>("speaker");
    QTest::addColumn<int>("decodedInOneFrame");   // of the 6 pictures

    // p1 sends five pictures, p2 one before its camera goes off; in one frame only p1's last
    // picture shows.
    QTest::newRow("grid") << 0 << quint8(1) << QString() << 1;
    QTest::newRow("screen share, strip on top") << 1 << quint8(1) << QString() << 1;
    QTest::newRow("screen share, strip at the side") << 1 << quint8(0) << QString() << 1;
    // The speaker view is not painted over whole: every picture of the speaker is drawn.
    QTest::newRow("speaker view of the other participant") << 2 << quint8(1) << QStringLiteral("p2") << 2;
    QTest::newRow("speaker view of the sender") << 2 << quint8(1) << QStringLiteral("p1") << 5;
}

void TestCompositorDump::hiddenPicturesLeaveTheSameCanvas()
{
    QFETCH(int, layout);
    QFETCH(quint8, stripOnTop);
    QFETCH(QString, speaker);
    QFETCH(int, decodedInOneFrame);

    using B = DumpBuilder;
    auto jpeg = [](const QColor& colour) { return Pictures::solidJpeg(QSize(320, 180), colour, 80); };
    const QList<std::pair<QString, QColor>> pictures{
        {"p1", Qt::red}, {"p2", Qt::green}, {"p1", Qt::blue}, {"", Qt::white}, {"p1", Qt::yellow},
        {"p1", Qt::cyan}, {"p1", Qt::magenta}};

    for (const bool oneFrame : {true, false}) {
        QList<QByteArray> events{
            B::newParticipantEvent(0, "p1", "Ann, whose name is far too long for a tile of the strip"),
            B::newParticipantEvent(0, "p2", "Bob"),
            B::newParticipantEvent(0, "p3", "Cy"),
            B::setParticipantPosEvent(0, "p2", 1),
            B::setParticipantPosEvent(0, "p3", 1),   // p3 shares p2's tile
            B::setAudioStatusEvent(0, "p1", 1, 1),
            B::layoutChangeEvent(0, layout, stripOnTop)};
        if (!speaker.isEmpty())
            events << B::setSpeakerIdEvent(0, speaker, speaker);
        qint64 t = 100;
        const qint64 step = oneFrame ? 1 : 50;
        for (const auto& [id, colour] : pictures) {
            if (id.isEmpty()) {   // the screen share and the cursor between the pictures
                events << B::cursorPosEvent(t, 40, 30) << B::setDefaultCameraEvent(t, "p3");
            } else {
                // The header claims more pixels than the reader decodes ahead of a frame, so
                // each picture is decoded, or not, when its event is applied.
                events << B::videoFrameEvent(t, id, 1, QImage::Format_RGB32, 8000, 5000, jpeg(colour));
            }
            t += step;
        }
        events << B::setDefaultCameraEvent(t, "p2");
        B dump;
        dump.addChunk(events);
        const QString path = m_dir.filePath(QStringLiteral("hidden.kzmeet"));
        QVERIFY(dump.writeTo(path));
        const LastCanvas last = readLastCanvas(path);
        QCOMPARE(last.decodedPictures + last.undecodedPictures, 6);
        if (oneFrame) {
            QCOMPARE(last.decodedPictures, decodedInOneFrame);
            m_oneFrameCanvas = last.image;
        } else {
            QCOMPARE(last.decodedPictures, 6);
            QVERIFY(last.image == m_oneFrameCanvas);
        }
    }
}

QTEST_MAIN(TestCompositorDump)
#include "tst_compositor_dump.moc"
