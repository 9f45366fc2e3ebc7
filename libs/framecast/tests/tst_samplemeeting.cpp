// The synthetic meetings: walked event by event with a reader of the test's own, every
// length field checked against the bytes, every picture decoded (JPEG, PNG, VP8 through
// libvpx), and the sample folder's tone probed through libavformat.

#include "dumpbuilder.h"
#include "mediaprobe.h"
#include "samplemeeting.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <map>
#include <memory>

namespace {

// A little-endian number at a byte offset; 0 when the bytes are not all there.
template <typename T>
T littleEndianAt(const QByteArray& b, qsizetype at)
{
    // skipRawData returns how many bytes it really skipped, so an offset past the end leaves value
    // at its zero initialiser and nothing is read.
    QDataStream s(b);
    s.setByteOrder(QDataStream::LittleEndian);
    T value{};
    if (at >= 0 && s.skipRawData(int(at)) == at)
        s >> value;
    return value;
}
qint32 i32(const QByteArray& b, qsizetype at) { return littleEndianAt<qint32>(b, at); }
qint64 i64(const QByteArray& b, qsizetype at) { return littleEndianAt<qint64>(b, at); }

// One event as walkDump splits it: type and timestamp from the generic header, then the type's
// fixed header, then the variable bytes after it.
struct WalkedEvent
{
    qint32 type = 0;
    qint64 timestamp = 0;
    QByteArray fixed;
    QByteArray variable;
};

// The sum of the variable part's lengths that the fixed header announces.
qint64 announcedSize(qint32 type, const QByteArray& f)
{
    switch (type) {
    // Type 1 holds two lengths, the id's at offset 0 and the data's at 20; an id of 2 bytes with
    // 500 data bytes announces 502. Sums are taken in qint64 so two large lengths cannot overflow.
    // For any other type the walker demands a size of 0.
    case 1: return qint64(i32(f, 0)) + i32(f, 20);
    case 2: return i32(f, 32);
    case 3:
    case 4: return i32(f, 20);
    case 6: return i32(f, 16);
    case 8:
    case 13: return qint64(i32(f, 0)) + i32(f, 4);
    case 9:
    case 10:
    case 11:
    case 12: return i32(f, 0);
    case 18: return i32(f, 20);
    default: return 0;
    }
}

// Splits a dump into events; fails the test on any inconsistency.
bool walkDump(const QByteArray& file, qint64* start, bool* compressed, QList<WalkedEvent>* events)
{
    // A dump needs the 8-byte magic, the value 10 at offset 12, and the 10 bytes read from 152 on:
    // an 8-byte start timestamp, a byte at 160, and a flags byte at 161 whose bit 0 marks
    // compressed chunks. Chunks begin right after, at 162.
    if (file.size() < 152 + 10 || file.left(8) != QByteArray("kzmeet\0\0", 8) || i32(file, 12) != 10)
        return false;
    *start = i64(file, 152);
    *compressed = file.at(152 + 9) & 1;
    qsizetype at = 162;
    while (at < file.size()) {
        // Each chunk is a 4-byte size followed by that many bytes. A size of 0 or less, or one
        // that runs past the end of the file, fails the walk.
        const qint32 chunkSize = i32(file, int(at));
        if (chunkSize <= 0 || at + 4 + chunkSize > file.size())
            return false;
        QByteArray body = file.mid(at + 4, chunkSize);
        at += 4 + chunkSize;
        // Compressed chunks are inflated with qUncompress, so the writer must have used
        // qCompress's format, and events are split from the inflated bytes.
        if (*compressed)
            body = qUncompress(body);
        qsizetype pos = 0;
        while (pos < body.size()) {
            // The generic header is 24 bytes: type at 0, timestamp at 8, and the variable size at
            // 16. The fixed header's length comes from the type, so the size field counts only
            // what follows it; a 28-byte fixed header and 10 variable bytes move pos by 62.
            if (pos + 24 > body.size())
                return false;
            WalkedEvent e;
            e.type = i32(body, int(pos));
            e.timestamp = i64(body, int(pos + 8));
            const qint64 size = i64(body, int(pos + 16));
            const int fixedSize = fixedHeaderSize(HeaderType(e.type));
            if (pos + 24 + fixedSize + size > body.size())
                return false;
            e.fixed = body.mid(pos + 24, fixedSize);
            e.variable = body.mid(pos + 24 + fixedSize, size);
            // The size field must equal the lengths the fixed header announces, so fields that
            // disagree fail even when both fit.
            if (announcedSize(e.type, e.fixed) != size)
                return false;
            pos += 24 + fixedSize + size;
            events->append(e);
        }
    }
    return true;
}

// Wraps one libvpx VP8 decoder. Copying is deleted because the object owns the codec context that
// vpx_codec_destroy frees.
class Vp8Check
{
public:
    Vp8Check() { vpx_codec_dec_init(&m_codec, vpx_codec_vp8_dx(), nullptr, 0); }
    ~Vp8Check() { vpx_codec_destroy(&m_codec); }
    Vp8Check(const Vp8Check&) = delete;
    Vp8Check& operator=(const Vp8Check&) = delete;
    // Returns the size of the frame just decoded. It returns an empty QSize when decoding fails or
    // yields no frame, so a comparison with the expected size fails in both cases.
    QSize decode(const QByteArray& data)
    {
        if (vpx_codec_decode(&m_codec, reinterpret_cast<const uint8_t*>(data.constData()), unsigned(data.size()),
                             nullptr, 0) != VPX_CODEC_OK)
            return {};
        vpx_codec_iter_t iter = nullptr;
        const vpx_image_t* img = vpx_codec_get_frame(&m_codec, &iter);
        return img ? QSize(int(img->d_w), int(img->d_h)) : QSize();
    }

private:
    vpx_codec_ctx_t m_codec{};
};

} // namespace

class TestSampleMeeting : public QObject
{
    Q_OBJECT

private slots:
    void meeting_data();
    void meeting();
    void sampleFolder();
};

void TestSampleMeeting::meeting_data()
{
    QTest::addColumn<SampleMeetingOptions>("options");

    // Unset options keep their defaults, which the test reads back as the camera size, start
    // timestamp and pause length.
    SampleMeetingOptions small;
    small.durationSeconds = 20;
    small.participants = 3;
    QTest::newRow("20 s, 3 participants, compressed") << small;

    SampleMeetingOptions plain = small;
    plain.durationSeconds = 12;
    plain.participants = 2;
    plain.compressed = false;
    plain.cameraFramesPerSecond = 10;
    plain.chunkMilliseconds = 300;
    plain.screenSize = QSize(640, 360);
    QTest::newRow("12 s, 2 participants, not compressed, small chunks") << plain;

    SampleMeetingOptions noPause = small;
    noPause.pauseSeconds = 0;
    noPause.participants = 6;
    QTest::newRow("no pause, 6 participants") << noPause;
}

void TestSampleMeeting::meeting()
{
    QFETCH(SampleMeetingOptions, options);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("rec_1.kzmeet");
    QString error;
    QVERIFY2(SampleMeeting::writeDump(path, options, &error), qPrintable(error));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray file = f.readAll();
    QCOMPARE(file, SampleMeeting::dumpBytes(options));   // the same meeting twice

    qint64 start = 0;
    bool compressed = false;
    QList<WalkedEvent> events;
    QVERIFY(walkDump(file, &start, &compressed, &events));
    QCOMPARE(start, options.startTimestamp);
    QCOMPARE(compressed, options.compressed);

    const qint64 durationMs = qint64(options.durationSeconds) * 1000;
    const qint64 pauseMs = qint64(options.pauseSeconds) * 1000;
    QSet<qint32> types;
    // Starting below every timestamp lets the first event pass the order check.
    qint64 previous = std::numeric_limits<qint64>::min();
    // A pauseStart of -1 means no pause has been seen. Type 17 records where a pause begins, and
    // type 16 turns the gap into pauseOffset, which is taken off all later times. With start 1000
    // and a pause from 6000 to 11000, an event at 12000 maps to 6000, inside [0, duration).
    qint64 pauseStart = -1, pauseOffset = 0;
    std::map<QString, std::unique_ptr<Vp8Check>> decoders;
    int jpegFrames = 0, vp8Frames = 0;
    for (const WalkedEvent& e : events) {
        types.insert(e.type);
        QVERIFY2(e.timestamp >= previous, "events in time order");
        previous = e.timestamp;
        if (e.type == 17) {
            pauseStart = e.timestamp;
            continue;
        }
        if (e.type == 16) {
            QVERIFY(pauseStart >= 0);
            pauseOffset = e.timestamp - pauseStart;
            continue;
        }
        const qint64 adjusted = e.timestamp - start - pauseOffset;
        QVERIFY(adjusted >= 0 && adjusted < durationMs);

        if (e.type == 1) {
            const QString id = QString::fromUtf8(e.variable.left(i32(e.fixed, 0)));
            const QByteArray data = e.variable.mid(i32(e.fixed, 0));
            const QSize size(i32(e.fixed, 12), i32(e.fixed, 16));
            QCOMPARE(size, options.cameraSize);
            // Offset 4 of the fixed header picks the codec: 1 is checked as JPEG, and anything
            // else must be 2 and is decoded as VP8.
            if (i32(e.fixed, 4) == 1) {
                QImage picture;
                QVERIFY(picture.loadFromData(data, "JPEG"));
                QCOMPARE(picture.size(), size);
                ++jpegFrames;
            } else {
                QCOMPARE(i32(e.fixed, 4), 2);
                // VP8 frames depend on earlier frames of their own stream, so each participant id
                // keeps its own decoder. It is created at that id's first frame, which must have
                // the byte at fixed offset 24 set.
                auto& decoder = decoders[id];
                if (!decoder) {
                    QVERIFY2(e.fixed.at(24) != 0, "a VP8 stream starts with a key frame");
                    decoder = std::make_unique<Vp8Check>();
                }
                QCOMPARE(decoder->decode(data), size);
                ++vp8Frames;
            }
        } else if (e.type == 18) {
            // The screen share is one more VP8 stream, kept under its own key.
            auto& decoder = decoders[QStringLiteral("screen")];
            if (!decoder)
                decoder = std::make_unique<Vp8Check>();
            QCOMPARE(decoder->decode(e.variable), options.screenSize);
        } else if (e.type == 3 || e.type == 4) {
            QImage picture;
            QVERIFY(picture.loadFromData(e.variable, "JPEG"));
            QCOMPARE(picture.size(), QSize(i32(e.fixed, 12), i32(e.fixed, 16)));
        } else if (e.type == 6) {
            QImage cursor;
            QVERIFY(cursor.loadFromData(e.variable, "PNG"));
            QCOMPARE(cursor.size(), QSize(i32(e.fixed, 8), i32(e.fixed, 12)));
        }
    }
    QVERIFY(jpegFrames > 0);
    QVERIFY(vp8Frames > 0);

    // Every event type appears; the pause only when asked for, with its length.
    for (qint32 t = 1; t <= 18; ++t) {
        // Types 16 and 17 must appear exactly when a pause was asked for, and every other type
        // from 1 to 18 must appear in every meeting.
        const bool expected = options.pauseSeconds > 0 || (t != 16 && t != 17);
        QVERIFY2(types.contains(t) == expected, qPrintable(QString::number(t)));
    }
    QCOMPARE(pauseOffset, pauseMs);
}

void TestSampleMeeting::sampleFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString error;
    QVERIFY2(SampleMeeting::writeSampleFolder(dir.path(), &error), qPrintable(error));

    QDir folder(dir.path());
    // QDir::Name sorting makes the order of the two dump names part of the check.
    QCOMPARE(folder.entryList({"rec*.kzmeet"}, QDir::Files, QDir::Name),
             QStringList({SampleMeeting::kFirstDumpName, SampleMeeting::kSecondDumpName}));
    QCOMPARE(folder.entryList({"audio_only*"}, QDir::Files), QStringList{SampleMeeting::kAudioName});

    // The two dumps differ in compression and audio source type.
    for (const QString& name : {SampleMeeting::kFirstDumpName, SampleMeeting::kSecondDumpName}) {
        QFile f(folder.filePath(name));
        QVERIFY(f.open(QIODevice::ReadOnly));
        qint64 start = 0;
        bool compressed = false;
        QList<WalkedEvent> events;
        const QByteArray bytes = f.readAll();
        QVERIFY(walkDump(bytes, &start, &compressed, &events));
        QCOMPARE(compressed, name == SampleMeeting::kFirstDumpName);
        // The byte at 160 must be 1 in the first dump and 2 in the second.
        QCOMPARE(int(bytes.at(152 + 8)), name == SampleMeeting::kFirstDumpName ? 1 : 2);
        QVERIFY2(events.size() > 500, qPrintable(QString::number(events.size())));
    }

    MediaProbe probe;
    QVERIFY2(probe.open(folder.filePath(SampleMeeting::kAudioName)), qPrintable(probe.errorString()));
    QCOMPARE(probe.streams().size(), 1);
    const MediaProbe::Stream* audio = probe.firstStream("audio");
    QVERIFY(audio);
    QCOMPARE(audio->codecName, QStringLiteral("aac"));
    QCOMPARE(audio->sampleRate, 48000);
    QCOMPARE(audio->channels, 1);
    QVERIFY2(qAbs(probe.durationSeconds() - 60.0) < 0.2, qPrintable(QString::number(probe.durationSeconds())));
    // 48000 samples a second for 60 seconds, in AAC frames of 1024 samples, gives at least 2812
    // packets.
    QVERIFY(audio->packetCount >= 60 * 48000 / 1024);
}

QTEST_GUILESS_MAIN(TestSampleMeeting)
#include "tst_samplemeeting.moc"
