// Camera pictures of the frame being read that a later picture of the same camera hides,
// known as soon as both are queued: nothing between them moves tiles or draws them again.
#include "hiddenpictures.h"

#include <QtTest>

class TestHiddenPictures : public QObject
{
    Q_OBJECT
private slots:
    void foundAsQueued_data();
    void foundAsQueued();
};

void TestHiddenPictures::foundAsQueued_data()
{
    // "P a 10": a picture of camera a queued under key 10; "C 10": an event that changes tiles
    // queued under key 10 (the audio status); "N 10": one that does not (a cursor move).
    QTest::addColumn<QStringList>("queued");
    QTest::addColumn<QString>("hidden");   // "key.index" of each picture found hidden, in order

    QTest::newRow("a later picture hides the one before") << QStringList{"P a 10", "P a 20"} << "10.0";
    QTest::newRow("three in a row: each but the last, once")
        << QStringList{"P a 10", "P a 20", "P a 30", "P a 15"} << "10.0 20.0 15.0";
    QTest::newRow("a change of tiles between keeps both") << QStringList{"P a 10", "C 15", "P a 20"} << "";
    QTest::newRow("other cameras and events that draw no tile between hide it all the same")
        << QStringList{"P a 10", "P b 12", "N 14", "P a 20"} << "10.0";
    QTest::newRow("a picture written late is hidden by the one after it")
        << QStringList{"P a 40", "P a 10"} << "10.0";
    QTest::newRow("a late picture after a change and before another")
        << QStringList{"P a 10", "C 20", "P a 40", "P a 30"} << "30.0";
    QTest::newRow("a change under the same key counts as between")
        << QStringList{"P a 10", "C 10", "P a 10"} << "";
    QTest::newRow("a change written late counts for the pictures queued after it")
        << QStringList{"P a 30", "C 20", "P a 10"} << "";
}

void TestHiddenPictures::foundAsQueued()
{
    QFETCH(QStringList, queued);
    QFETCH(QString, hidden);

    HiddenPictures pictures;
    QMap<qint64, qsizetype> queuedUnder;
    QStringList found;
    for (const QString& step : queued) {
        const QStringList words = step.split(' ');
        const qint64 key = words.last().toLongLong();
        const HiddenPictures::Place place{key, queuedUnder[key]++};
        if (words[0] == QLatin1String("P")) {
            QVERIFY(!HiddenPictures::changesTiles(HeaderType::VideoFrame));
            for (const HiddenPictures::Place& p : pictures.pictureQueued(words[1], place))
                found << QStringLiteral("%1.%2").arg(p.key).arg(p.index);
        } else if (words[0] == QLatin1String("C")) {
            QVERIFY(HiddenPictures::changesTiles(HeaderType::SetAudioStatus));
            pictures.tilesChangeQueued(key);
        } else {
            QVERIFY(!HiddenPictures::changesTiles(HeaderType::CursorPos));
        }
    }
    QCOMPARE(found.join(' '), hidden);
}

QTEST_MAIN(TestHiddenPictures)
#include "tst_hiddenpictures.moc"
