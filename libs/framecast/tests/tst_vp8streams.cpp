// The VP8 decoders of a dump and the streams kept for its cameras, driven the way the reader
// drives them, with frames from libvpx's own encoder.
#include "mediaprobe.h"
#include "pictures.h"
#include "vp8decoder.h"
#include "vp8streams.h"

#include <QtTest>

#include <map>
#include <memory>

namespace {

// One step of a script, as the reader would take it:
//   "K a red" / "D a blue"   a key / other frame of camera a as it is read (160x120 unless a
//                            size follows): decoded at once when a is shown, else kept
//   "A a" / "A a 2"          the last / second frame read of camera a is applied while a shows
//   "E a 1 b 2s"             the frame about to be applied expects a's first and b's second
//                            frame read (s: only its size, a later picture paints over it)
//   "Z a b"                  a frame has been applied: a and b are shown now
using Script = QStringList;

struct Player
{
    explicit Player(Vp8Streams::Budget budget) : streams(budget) {}

    Vp8Streams streams;
    std::map<QString, std::unique_ptr<Pictures::Vp8Encoder>> encoders;   // per id and size
    QHash<QString, QList<quint64>> numbers;                              // per id, in read order
    QImage lastPicture;
    int failures = 0;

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
        const quint64 number = streams.hold(id, size, key, data.constData(), qint32(data.size()));
        numbers[id] << number;
        if (!streams.isShown(id))
            return;
        if (number != 0) {
            lastPicture = picture(id, number);
            return;
        }
        int initResult = 0;
        const QSharedPointer<VP8Decoder> decoder = streams.decoder(id, size, key, initResult);
        failures += initResult != 0;
        if (decoder)
            lastPicture = decoder->decodeVP8Frame(data.constData(), uint(data.size()));
    }

    QImage picture(const QString& id, quint64 number)
    {
        const Vp8Streams::Picture picture = streams.pictureOf(id, number, QSize());
        failures += picture.initResult != 0 || picture.failedFrames != 0;
        if (!picture.standInSize.isValid())
            return picture.image;
        QImage standIn(picture.standInSize, QImage::Format_ARGB32);
        standIn.fill(Qt::black);
        return standIn;
    }

    void play(const Script& script)
    {
        for (const QString& step : script) {
            const QStringList words = step.split(' ');
            const QString& op = words[0];
            if (op == QLatin1String("K") || op == QLatin1String("D")) {
                frame(words);
            } else if (op == QLatin1String("A")) {
                const QList<quint64> read = numbers.value(words[1]);
                const quint64 number = words.size() > 2 ? read.value(words[2].toInt() - 1) : read.value(read.size() - 1);
                lastPicture = number != 0 ? picture(words[1], number) : QImage();
            } else if (op == QLatin1String("E")) {
                QList<Vp8Streams::Expected> expected;
                for (qsizetype i = 1; i + 1 < words.size(); i += 2) {
                    const bool sizeOnly = words[i + 1].endsWith('s');
                    const int index = QStringView(words[i + 1]).chopped(sizeOnly ? 1 : 0).toInt() - 1;
                    expected.append({words[i], numbers.value(words[i]).value(index), sizeOnly});
                }
                streams.expect(expected);
            } else if (op == QLatin1String("Z")) {
                const QStringList ids = words.mid(1);
                streams.settle(QSet<QString>(ids.cbegin(), ids.cend()));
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
    void returnsGoOnWithTheIdleDecoder();
    void idleDecodersStayInBudget();
    void expectedCamerasKeepTheirDecoders_data();
    void expectedCamerasKeepTheirDecoders();
    void retiredStreamsAreDecodedAsFarAsAsked();
    void passedPicturesStayInBudget();
};

void TestVp8Streams::followsTheDumpOrder_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<QStringList>("decoders");   // cameras with a decoder at the end (a retired
                                                  // stream's decoder is not its camera's)
    QTest::addColumn<QString>("held");            // frames of the streams kept for a and b at the end
    QTest::addColumn<QString>("picture");         // colour of the last picture the script gave

    QTest::newRow("a stranger's stream waits without a decoder")
        << Script{"K a red", "D a blue", "D a green"} << QStringList{} << "a=3 b=0" << "none";
    QTest::newRow("a kept stream is decoded when its frame is applied")
        << Script{"K a red", "D a blue", "A a"} << QStringList{"a"} << "a=2 b=0" << "blue";
    QTest::newRow("an earlier frame of it too")
        << Script{"K a red", "D a blue", "D a green", "A a 2"} << QStringList{"a"} << "a=3 b=0" << "blue";
    QTest::newRow("a frame applied after a later one keeps its own picture")
        << Script{"K a red", "D a blue", "D a green", "A a 3", "A a 2"} << QStringList{"a"} << "a=3 b=0" << "blue";
    QTest::newRow("a shown camera is decoded as it is read")
        << Script{"Z a", "K a red", "D a blue"} << QStringList{"a"} << "a=2 b=0" << "blue";
    QTest::newRow("a shown camera takes what it missed first")
        << Script{"K a red", "D a blue", "Z a", "D a green"} << QStringList{"a"} << "a=3 b=0" << "green";
    QTest::newRow("a frame before any key frame is not kept")
        << Script{"D a red", "Z a", "D a blue"} << QStringList{} << "a=0 b=0" << "none";
    QTest::newRow("a key frame starts the kept stream anew")
        << Script{"K a red", "D a blue", "K a green"} << QStringList{} << "a=1 b=0" << "none";
    QTest::newRow("a frame of another size stays out of the kept stream")
        << Script{"K a red", "D a blue 320x240", "A a 1"} << QStringList{"a"} << "a=1 b=0" << "red";
    QTest::newRow("a frame without a size goes on with the kept stream")
        << Script{"K a red", "D a blue 0x120", "A a"} << QStringList{"a"} << "a=2 b=0" << "blue";
    QTest::newRow("a camera that is no longer shown keeps its decoder idle")
        << Script{"Z a", "K a red", "Z", "D a blue"} << QStringList{"a"} << "a=2 b=0" << "none";
    QTest::newRow("and goes on with it when it shows again")
        << Script{"Z a", "K a red", "Z", "D a blue", "D a green", "Z a", "D a yellow"} << QStringList{"a"}
        << "a=4 b=0" << "yellow";
    QTest::newRow("a frame kept before a key frame that a shown camera takes keeps its picture")
        << Script{"Z", "K a red", "D a blue", "Z a", "K a green", "A a 2"} << QStringList{"a"} << "a=1 b=0"
        << "blue";
    QTest::newRow("a frame kept before a key frame of a camera without a decoder keeps its picture")
        << Script{"K a red", "D a blue", "K a green", "A a 2"} << QStringList{} << "a=1 b=0" << "blue";
    QTest::newRow("but not once two frames have been applied after it")
        << Script{"K a red", "D a blue", "K a green", "Z", "Z", "A a 2"} << QStringList{} << "a=1 b=0" << "none";
    QTest::newRow("two key frames keep the stream before them while a frame may apply it")
        << Script{"K a red", "D a blue", "K a green 96x64", "K a yellow 96x64", "A a 2"} << QStringList{}
        << "a=1 b=0" << "blue";
    QTest::newRow("but not once a frame has been applied after them")
        << Script{"K a red", "D a blue", "K a green 96x64", "K a yellow 96x64", "Z", "A a 2"} << QStringList{}
        << "a=1 b=0" << "none";
    QTest::newRow("the frame read last before a frame is applied keeps a picture passed on the way")
        << Script{"K a red", "D a blue", "Z a", "D a green", "A a 2"} << QStringList{"a"} << "a=3 b=0" << "blue";
    QTest::newRow("a frame being applied keeps the passed pictures it expects")
        << Script{"K a red", "D a blue", "D a green", "E a 1 a 3", "A a 3", "A a 1"} << QStringList{"a"}
        << "a=3 b=0" << "red";
    QTest::newRow("of one that a later picture paints over, its size")
        << Script{"K a red", "D a blue", "D a green", "E a 2s a 3", "A a 3", "A a 2"} << QStringList{"a"}
        << "a=3 b=0" << "#000000";
    QTest::newRow("and only those")
        << Script{"K a red", "D a blue", "D a green", "E a 1 a 3", "A a 3", "A a 2"} << QStringList{"a"}
        << "a=3 b=0" << "none";
    QTest::newRow("an idle decoder goes when its stream is dropped")
        << Script{"Z a", "K a red", "Z", "D a blue 0x0", "K a green 320x240", "Z", "Z"} << QStringList{}
        << "a=1 b=0" << "none";
    QTest::newRow("a shown camera's decoder goes on when its stream is dropped")
        << Script{"Z a", "K a red 320x240", "K a blue", "D a green"} << QStringList{"a"} << "a=2 b=0" << "green";
    QTest::newRow("ids that never join keep their streams apart")
        << Script{"K a red", "K b blue", "D b green", "A b"} << QStringList{"b"} << "a=1 b=2" << "green";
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
    QCOMPARE(player.failures, 0);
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

// A camera that goes out of sight and comes back, again and again, goes on with its idle
// decoder: every kept frame is decoded once, and every return shows the stream's last frame.
void TestVp8Streams::returnsGoOnWithTheIdleDecoder()
{
    Player player{Vp8Streams::Budget()};
    player.play({"Z a", "K a red"});
    const VP8Decoder* const decoder = player.streams.decoders().value("a").decoder.data();
    QVERIFY(decoder);
    const QStringList colours{"blue", "green", "yellow"};
    for (int i = 0; i < 30; ++i) {
        const QString colour = colours[i % colours.size()];
        player.play({"Z", "D a " + colour, "D a " + colour, "Z a", "A a"});
        QCOMPARE(colourOf(player.lastPicture), colour);
    }
    QCOMPARE(player.streams.decoders().value("a").decoder.data(), decoder);
    QCOMPARE(player.streams.framesDecoded(), qint64(1 + 30 * 2));
    QCOMPARE(player.failures, 0);
}

// Idle decoders stay within their budget by area: the one used longest ago goes first, and
// its camera starts again from its stream's key frame when it shows.
void TestVp8Streams::idleDecodersStayInBudget()
{
    Vp8Streams::Budget budget;
    budget.idleDecoderPixels = 2 * 160 * 120;
    Player player(budget);
    player.play({"Z a b c", "K a red", "K b blue", "K c green", "D a red", "Z"});
    QCOMPARE(player.streams.decoders().keys(), (QStringList{"a", "c"}));
    QCOMPARE(player.streams.idlePixels(), qint64(2 * 160 * 120));

    // A decoder in use does not count: a new one pushes out the idle one used longest ago.
    player.play({"Z b", "D b yellow"});
    QCOMPARE(colourOf(player.lastPicture), QStringLiteral("yellow"));
    QCOMPARE(player.streams.decoders().keys(), (QStringList{"a", "b", "c"}));
    player.play({"Z", "A b"});
    QCOMPARE(player.streams.decoders().keys(), (QStringList{"a", "b"}));
    QCOMPARE(player.streams.framesDecoded(), qint64(4 + 2));
    QCOMPARE(player.failures, 0);
}

// Cameras coming back in the frame being applied, each with several pictures in it, keep their
// decoders until it has been applied, within their own budget: every kept frame is decoded once.
void TestVp8Streams::expectedCamerasKeepTheirDecoders_data()
{
    QTest::addColumn<int>("expectedDecoders");
    QTest::addColumn<int>("idleDecoders");
    QTest::addColumn<qint64>("decoded");   // frames decoded in all
    QTest::addColumn<QStringList>("decoders");   // cameras with a decoder once the frame is applied

    QTest::newRow("every camera expected keeps its decoder") << 1024 << 1 << qint64(6) << QStringList{"c"};
    QTest::newRow("beyond their budget, the idle ones push each other out") << 1 << 1 << qint64(8) << QStringList{"c"};
    QTest::newRow("none kept: each picture decodes its stream again") << 0 << 1 << qint64(9) << QStringList{"c"};
}

void TestVp8Streams::expectedCamerasKeepTheirDecoders()
{
    QFETCH(int, expectedDecoders);
    QFETCH(int, idleDecoders);
    QFETCH(qint64, decoded);
    QFETCH(QStringList, decoders);

    Vp8Streams::Budget budget;
    budget.expectedDecoders = expectedDecoders;
    budget.idleDecoders = idleDecoders;
    Player player(budget);
    player.play({"K a red", "K b blue", "K c green", "D a red", "D b blue", "D c green",
                 "E a 2 b 2 c 2 a 1 b 1 c 1"});
    const QStringList colours{"red", "blue", "green"};
    for (int round = 1; round <= 2; ++round) {
        for (int i = 0; i < 3; ++i) {
            const QString id = QStringList{"a", "b", "c"}[i];
            player.play({QStringLiteral("A %1 %2").arg(id).arg(round)});
            QCOMPARE(colourOf(player.lastPicture), colours[i]);
        }
    }
    QCOMPARE(player.streams.framesDecoded(), decoded);
    player.play({"Z"});
    QCOMPARE(player.streams.decoders().keys(), decoders);
    QCOMPARE(player.failures, 0);
}

// A key frame of a camera whose idle decoder has frames still to take decodes none of them: the
// frame being applied takes them in stream order as far as it asks, with the decoder that went
// on with them, while the new stream has a decoder of its own. Asked for in turn, neither stream
// is decoded again from its key frame.
void TestVp8Streams::retiredStreamsAreDecodedAsFarAsAsked()
{
    Player player{Vp8Streams::Budget()};
    player.play({"Z a", "K a red", "Z", "D a blue", "D a green", "D a yellow", "K a red", "D a blue"});
    QCOMPARE(player.streams.framesDecoded(), qint64(1));
    QCOMPARE(player.streams.retiredStreamDecoders(), 1);

    player.play({"E a 3 a 6 a 4", "A a 3"});
    QCOMPARE(colourOf(player.lastPicture), QStringLiteral("green"));
    QCOMPARE(player.streams.framesDecoded(), qint64(3));
    player.play({"A a 6"});
    QCOMPARE(colourOf(player.lastPicture), QStringLiteral("blue"));
    QCOMPARE(player.streams.framesDecoded(), qint64(5));
    player.play({"A a 4"});
    QCOMPARE(colourOf(player.lastPicture), QStringLiteral("yellow"));
    QCOMPARE(player.streams.framesDecoded(), qint64(6));
    // Nothing more of the retired stream is expected: its decoder goes.
    QCOMPARE(player.streams.retiredStreamDecoders(), 0);
    QCOMPARE(player.failures, 0);
}

// Pictures passed on the way to another are kept within their budget; one that does not fit
// is decoded again from the key frame when the frame being applied asks for it.
void TestVp8Streams::passedPicturesStayInBudget()
{
    Vp8Streams::Budget budget;
    budget.passedPicturePixels = 160 * 120 + 1024;
    Player player(budget);
    player.play({"K a red", "D a blue", "D a green", "D a yellow", "E a 2 a 3 a 4", "A a 4"});
    QCOMPARE(colourOf(player.lastPicture), QStringLiteral("yellow"));
    QCOMPARE(player.streams.framesDecoded(), qint64(4));

    player.play({"A a 2"});
    QCOMPARE(colourOf(player.lastPicture), QStringLiteral("blue"));
    QCOMPARE(player.streams.framesDecoded(), qint64(4));
    player.play({"A a 3"});
    QCOMPARE(colourOf(player.lastPicture), QStringLiteral("green"));
    QCOMPARE(player.streams.framesDecoded(), qint64(4 + 3));
    QCOMPARE(player.failures, 0);
}

QTEST_MAIN(TestVp8Streams)
#include "tst_vp8streams.moc"
