// The VP8 decoders of a dump and the streams kept for cameras nobody can see yet, driven the
// way the reader drives them, with frames from libvpx's own encoder.
#include "mediaprobe.h"
#include "pictures.h"
#include "vp8decoder.h"
#include "vp8streams.h"

#include <QtTest>

#include <map>
#include <memory>

namespace {

// One step of a script, as the reader would take it:
//   "K a red" / "D a blue"   a key / other frame of camera a (160x120 unless a size follows)
//   "J a"  a joins, "L a" a leaves, "S a" a is named speaker (each as read)
//   "Z a b"   a frame has been applied: a and b are the participants, no speaker
using Script = QStringList;

struct Player
{
    explicit Player(Vp8Streams::Budget budget) : streams(budget) {}

    Vp8Streams streams;
    std::map<QString, std::unique_ptr<Pictures::Vp8Encoder>> encoders;   // per id and size
    QHash<QString, QSet<quint64>> heldNumbers;
    QImage lastPicture;
    QHash<QString, VP8Decoder*> firstDecoder;

    QByteArray encode(const QString& id, QSize size, bool key, const QColor& colour)
    {
        const QString name = id + QString::number(size.width());
        auto& encoder = encoders[name];
        if (!encoder)
            encoder = std::make_unique<Pictures::Vp8Encoder>(size, 20, 4000);
        return encoder->encode(Pictures::solid(size, colour), key);
    }

    void frame(const QStringList& words)
    {
        const QString id = words[1];
        const bool key = words[0] == QLatin1String("K");
        QSize size(160, 120);
        if (words.size() > 3) {
            const QStringList wh = words[3].split('x');
            size = QSize(wh[0].toInt(), wh[1].toInt());
        }
        // A frame without a size belongs to the stream it goes on with.
        const QSize encoded = size.width() == 0 || size.height() == 0 ? QSize(160, 120) : size;
        const QByteArray data = encode(id, encoded, key, QColor(words[2]));
        lastPicture = QImage();
        if (const quint64 number = streams.hold(id, size, key, data.constData(), qint32(data.size())))
            heldNumbers[id].insert(number);
        if (!streams.canBeSeen(id) && !streams.hasDecoder(id))
            return;
        int initResult = 0;
        const QSharedPointer<VP8Decoder> decoder = streams.decoder(id, size, key, initResult);
        QCOMPARE(initResult, 0);
        if (decoder)
            lastPicture = decoder->decodeVP8Frame(data.constData(), uint(data.size()));
    }

    void startHeld(const QString& id)
    {
        const Vp8Streams::Replay replay = streams.startHeldStream(id, heldNumbers.value(id), QSize());
        QCOMPARE(replay.initResult, 0);
        QCOMPARE(replay.failedFrames, 0);
        quint64 last = 0;
        for (auto it = replay.pictures.cbegin(); it != replay.pictures.cend(); ++it)
            last = qMax(last, it.key());
        if (last != 0)
            lastPicture = replay.pictures.value(last);
    }

    void play(const Script& script)
    {
        for (const QString& step : script) {
            const QStringList words = step.split(' ');
            const QString& op = words[0];
            if (op == QLatin1String("K") || op == QLatin1String("D")) {
                frame(words);
            } else if (op == QLatin1String("J")) {
                streams.join(words[1]);
                startHeld(words[1]);
            } else if (op == QLatin1String("S")) {
                streams.nameSpeaker(words[1]);
                startHeld(words[1]);
            } else if (op == QLatin1String("L")) {
                streams.leave(words[1]);
            } else if (op == QLatin1String("Z")) {
                const QStringList ids = words.mid(1);
                streams.settle(QSet<QString>(ids.cbegin(), ids.cend()), QString(), std::nullopt);
                for (const QString& id : streams.seenWithHeldStream())
                    startHeld(id);
            }
            for (auto it = streams.decoders().cbegin(); it != streams.decoders().cend(); ++it) {
                if (!firstDecoder.contains(it.key()))
                    firstDecoder.insert(it.key(), it->decoder.data());
            }
        }
    }

    QString held(const QStringList& ids) const
    {
        QStringList parts;
        for (const QString& id : ids)
            parts << id + "=" + QString::number(streams.heldFrames(id));
        return parts.join(' ');
    }
};

QString colourOf(const QImage& picture)
{
    if (picture.isNull())
        return QStringLiteral("none");
    const QColor c = MediaProbe::averageColour(picture, picture.rect());
    for (const char* name : {"red", "blue", "green", "yellow"}) {
        if (MediaProbe::colourNear(c, QColor(name), 30))
            return QString::fromLatin1(name);
    }
    return c.name();
}

} // namespace

class TestVp8Streams : public QObject
{
    Q_OBJECT
private slots:
    void followsTheDumpOrder_data();
    void followsTheDumpOrder();
    void keptStreamsStayInBudget_data();
    void keptStreamsStayInBudget();
    void leaverDecoderLivesUntilItsLeaveIsApplied();
};

void TestVp8Streams::followsTheDumpOrder_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<QStringList>("decoders");   // streams with a decoder at the end
    QTest::addColumn<QString>("held");            // frames kept for a and b at the end (every
                                                  // camera's stream from its last key frame)
    QTest::addColumn<QString>("picture");         // colour of the last picture the script gave

    QTest::newRow("a stranger's stream waits without a decoder")
        << Script{"K a red", "D a blue", "D a green"} << QStringList{} << "a=3 b=0" << "none";
    QTest::newRow("key frame before the join: the join decodes it")
        << Script{"K a red", "J a"} << QStringList{"a"} << "a=1 b=0" << "red";
    QTest::newRow("a stream of 3 s before the join: decoded up to its last frame")
        << Script{"K a red", "D a blue", "D a green", "J a", "D a yellow"} << QStringList{"a"} << "a=4 b=0"
        << "yellow";
    QTest::newRow("the join's picture is the kept stream's last")
        << Script{"K a red", "D a blue", "D a green", "J a"} << QStringList{"a"} << "a=3 b=0" << "green";
    QTest::newRow("a frame before any key frame is not kept")
        << Script{"D a red", "J a", "D a blue"} << QStringList{} << "a=0 b=0" << "none";
    QTest::newRow("a key frame starts the kept stream anew")
        << Script{"K a red", "D a blue", "K a green"} << QStringList{} << "a=1 b=0" << "none";
    QTest::newRow("a frame of another size stays out of the kept stream")
        << Script{"K a red", "D a blue 320x240", "J a"} << QStringList{"a"} << "a=1 b=0" << "red";
    QTest::newRow("a frame without a size goes on with the kept stream")
        << Script{"K a red", "D a blue 0x120", "J a"} << QStringList{"a"} << "a=2 b=0" << "blue";
    QTest::newRow("a speaker who never joins is seen")
        << Script{"K a red", "S a", "D a blue"} << QStringList{"a"} << "a=2 b=0" << "blue";
    QTest::newRow("naming another speaker hides the first")
        << Script{"S a", "S b", "K a red", "K b blue"} << QStringList{"b"} << "a=1 b=1" << "blue";
    QTest::newRow("a leaving active speaker stays seen")
        << Script{"J a", "S a", "L a", "K a red"} << QStringList{"a"} << "a=1 b=0" << "red";
    QTest::newRow("quick rejoin: the new key frame waits, the leave's frame closes, the join decodes it")
        << Script{"J a", "K a red", "D a red", "L a", "K a green", "Z", "J a", "D a yellow"} << QStringList{"a"}
        << "a=2 b=0" << "yellow";
    QTest::newRow("rejoin within the open frame goes on with the leaver's decoder")
        << Script{"J a", "K a red", "L a", "K a green", "J a", "Z a", "D a blue"} << QStringList{"a"} << "a=2 b=0"
        << "blue";
    QTest::newRow("a join applied after a leave read after it keeps the decoder")
        << Script{"K a red", "J a", "L a", "Z a", "D a blue"} << QStringList{"a"} << "a=2 b=0" << "blue";
    QTest::newRow("a join applied after a leave read after it starts the kept stream")
        << Script{"J a", "L a", "K a red", "Z a", "D a blue"} << QStringList{"a"} << "a=2 b=0" << "blue";
    QTest::newRow("a speaker's stream goes on after another is named, and shows at the join")
        << Script{"S a", "K a red", "S b", "Z", "D a blue", "J a"} << QStringList{"a"} << "a=2 b=0" << "blue";
    QTest::newRow("ids that never join keep their streams apart")
        << Script{"K a red", "K b blue", "D b green", "J b"} << QStringList{"b"} << "a=1 b=2" << "green";
}

void TestVp8Streams::followsTheDumpOrder()
{
    QFETCH(Script, script);
    QFETCH(QStringList, decoders);
    QFETCH(QString, held);
    QFETCH(QString, picture);

    Player player{Vp8Streams::Budget()};
    player.play(script);
    QCOMPARE(player.streams.decoders().keys(), decoders);
    QCOMPARE(player.held({"a", "b"}), held);
    QCOMPARE(colourOf(player.lastPicture), picture);
}

void TestVp8Streams::keptStreamsStayInBudget_data()
{
    QTest::addColumn<qint64>("bytesPerStream");
    QTest::addColumn<qint64>("bytesInTotal");
    QTest::addColumn<Script>("script");   // "K a" / "D a": a key / other frame of 1000 bytes
    QTest::addColumn<QString>("held");

    // Each frame of 1000 bytes costs 1064.
    QTest::newRow("a stream too long for its budget waits for the next key frame")
        << qint64(2500) << qint64(10000) << Script{"K a", "D a", "D a"} << "a=0 b=0";
    QTest::newRow("and is kept again from that key frame")
        << qint64(2500) << qint64(10000) << Script{"K a", "D a", "D a", "D a", "K a", "D a"} << "a=2 b=0";
    QTest::newRow("over the total, the stream whose key frame came first goes")
        << qint64(4000) << qint64(4500) << Script{"K a", "D a", "K b", "D b", "D a"} << "a=0 b=2";
    QTest::newRow("a key frame that starts a stream anew makes it the newest")
        << qint64(4000) << qint64(4500) << Script{"K a", "K b", "K a", "D b", "D b", "D a"} << "a=2 b=0";
    QTest::newRow("empty frames cost too")
        << qint64(200) << qint64(10000) << Script{"K a", "D a", "D a", "D a"} << "a=0 b=0";
}

void TestVp8Streams::keptStreamsStayInBudget()
{
    QFETCH(qint64, bytesPerStream);
    QFETCH(qint64, bytesInTotal);
    QFETCH(Script, script);
    QFETCH(QString, held);

    Vp8Streams::Budget budget;
    budget.bytesPerStream = bytesPerStream;
    budget.bytesInTotal = bytesInTotal;
    Player player(budget);
    const bool empty = bytesPerStream < 1000;
    const QByteArray data(empty ? 0 : 1000, 'x');
    for (const QString& step : script) {
        const QStringList words = step.split(' ');
        player.streams.hold(words[1], QSize(160, 120), words[0] == QLatin1String("K"), data.constData(),
                            qint32(data.size()));
        QVERIFY(player.streams.heldBytes() <= budget.bytesInTotal);
    }
    QCOMPARE(player.held({"a", "b"}), held);
    QVERIFY(player.streams.decoders().isEmpty());
}

// The decoder of a participant whose leave has been read decodes on until the leave has been
// applied, and a rejoin read before that keeps it; a rejoin after that starts the kept stream.
void TestVp8Streams::leaverDecoderLivesUntilItsLeaveIsApplied()
{
    Player player{Vp8Streams::Budget()};
    player.play({"J a", "K a red", "L a", "D a blue"});
    QCOMPARE(colourOf(player.lastPicture), QStringLiteral("blue"));
    VP8Decoder* const decoder = player.streams.decoders().value("a").decoder.data();
    QVERIFY(decoder);
    player.play({"J a", "Z a", "D a green"});
    QCOMPARE(player.streams.decoders().value("a").decoder.data(), decoder);
    QCOMPARE(colourOf(player.lastPicture), QStringLiteral("green"));

    player.play({"L a", "Z", "D a yellow"});
    QVERIFY(player.streams.decoders().isEmpty());
    QCOMPARE(colourOf(player.lastPicture), QStringLiteral("none"));

    // The stream went on while nobody saw it: a rejoin without a new key frame shows it.
    QCOMPARE(player.streams.heldFrames("a"), 4);
    player.play({"J a"});
    QVERIFY(player.streams.decoders().value("a").decoder);
    QCOMPARE(colourOf(player.lastPicture), QStringLiteral("yellow"));
}

QTEST_MAIN(TestVp8Streams)
#include "tst_vp8streams.moc"
