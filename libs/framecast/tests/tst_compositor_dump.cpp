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

} // namespace

class TestCompositorDump : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void quietStretch_data();
    void quietStretch();
    void meetingPicture();

private:
    QTemporaryDir m_dir;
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

QTEST_MAIN(TestCompositorDump)
#include "tst_compositor_dump.moc"
