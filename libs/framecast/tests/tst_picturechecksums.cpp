// The pictures the reader hands to the encoder for a small busy meeting (every layout, JPEG
// and VP8 cameras, screen share with updates and cursor, a pause, a late joiner), and for a
// crowded one (cameras at 50 pictures a second, so that pictures of one camera hide each other
// within a frame, also in the speaker view), pinned as per-picture checksums: any change to
// what the encoder gets shows here, frame by frame.
//
// After a deliberate change to the pictures, record them again:
//   PICTURE_CHECKSUMS_RECORD=<folder> tst_picturechecksums
// writes the lines it got into <folder>; compare, then copy them into data/.

#include "picturechecksums.h"
#include "samplemeeting.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

SampleMeetingOptions busyMeeting()
{
    SampleMeetingOptions o;
    o.durationSeconds = 12;
    o.participants = 4;
    o.cameraFramesPerSecond = 10;
    o.cameraSize = QSize(320, 180);
    o.screenSize = QSize(1280, 720);
    o.screenUpdatesPerSecond = 2;
    o.cursorMovesPerSecond = 5;
    o.speakerChangeSeconds = 2;
    o.pauseSeconds = 1;
    return o;
}

SampleMeetingOptions crowdedMeeting()
{
    SampleMeetingOptions o;
    o.durationSeconds = 12;
    o.participants = 3;
    o.cameraFramesPerSecond = 50;
    o.cameraSize = QSize(320, 180);
    o.speakerChangeSeconds = 1;
    o.pauseSeconds = 0;
    return o;
}

QStringList readLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void recordIfAsked(const QString& name, const QStringList& lines)
{
    const QString folder = qEnvironmentVariable("PICTURE_CHECKSUMS_RECORD");
    if (folder.isEmpty())
        return;
    QFile file(QDir(folder).filePath(name));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        file.write(lines.join(QLatin1Char('\n')).toLatin1() + '\n');
}

} // namespace

class TestPictureChecksums : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pinnedPictures_data();
    void pinnedPictures();

private:
    QTemporaryDir m_dir;
};

void TestPictureChecksums::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString error;
    QVERIFY2(SampleMeeting::writeDump(m_dir.filePath(QStringLiteral("busy.kzmeet")), ::busyMeeting(), &error),
             qPrintable(error));
    QVERIFY2(SampleMeeting::writeDump(m_dir.filePath(QStringLiteral("crowded.kzmeet")), ::crowdedMeeting(), &error),
             qPrintable(error));
}

void TestPictureChecksums::pinnedPictures_data()
{
    QTest::addColumn<QString>("dump");
    QTest::addColumn<bool>("overlay");
    QTest::addColumn<QString>("pinned");
    QTest::newRow("busy") << "busy.kzmeet" << false << QStringLiteral("busy-meeting-pictures.txt");
    QTest::newRow("busy, duration overlay") << "busy.kzmeet" << true
                                            << QStringLiteral("busy-meeting-pictures-overlay.txt");
    QTest::newRow("crowded") << "crowded.kzmeet" << false << QStringLiteral("crowded-meeting-pictures.txt");
}

void TestPictureChecksums::pinnedPictures()
{
    QFETCH(QString, dump);
    QFETCH(bool, overlay);
    QFETCH(QString, pinned);
    QStringList errors;
    const QStringList got = PictureChecksums::readDump(m_dir.filePath(dump), overlay, &errors);
    recordIfAsked(pinned, got);
    QCOMPARE(errors, QStringList());

    const QString pinnedPath = QFINDTESTDATA(QStringLiteral("data/") + pinned);
    QVERIFY2(!pinnedPath.isEmpty(), qPrintable(pinned));
    const QStringList expected = readLines(pinnedPath);
    QVERIFY(expected.size() > 200);
    for (qsizetype i = 0; i < qMin(got.size(), expected.size()); ++i) {
        if (got[i] != expected[i])
            QFAIL(qPrintable(QStringLiteral("picture %1 (of %2) differs: got \"%3\", pinned \"%4\"")
                                 .arg(i)
                                 .arg(expected.size())
                                 .arg(got[i], expected[i])));
    }
    QCOMPARE(got.size(), expected.size());
}

QTEST_MAIN(TestPictureChecksums)
#include "tst_picturechecksums.moc"
