// The pictures the reader hands to the encoder for a small busy meeting (every layout, JPEG
// and VP8 cameras, screen share with updates and cursor, a pause, a late joiner), pinned as
// per-picture checksums: any change to what the encoder gets shows here, frame by frame.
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
    void busyMeeting_data();
    void busyMeeting();

private:
    QTemporaryDir m_dir;
    QString m_dump;
};

void TestPictureChecksums::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_dump = m_dir.filePath(QStringLiteral("busy.kzmeet"));
    QString error;
    QVERIFY2(SampleMeeting::writeDump(m_dump, ::busyMeeting(), &error), qPrintable(error));
}

void TestPictureChecksums::busyMeeting_data()
{
    QTest::addColumn<bool>("overlay");
    QTest::addColumn<QString>("pinned");
    QTest::newRow("plain") << false << QStringLiteral("busy-meeting-pictures.txt");
    QTest::newRow("duration overlay") << true << QStringLiteral("busy-meeting-pictures-overlay.txt");
}

void TestPictureChecksums::busyMeeting()
{
    QFETCH(bool, overlay);
    QFETCH(QString, pinned);
    QStringList errors;
    const QStringList got = PictureChecksums::readDump(m_dump, overlay, &errors);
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
