// Reads back, field by field, what the dump builder writes, with a reader of its own
// that follows the dump layout (little-endian integers, 152-byte header, chunks).

#include "dumpbuilder.h"

#include <QDataStream>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Reads a little-endian value at byte offset `at` of `b`; the caller must keep `at` plus the
// value's width within `b`, because no length is checked here.
qint32 i32At(const QByteArray& b, int at) { return qFromLittleEndian<qint32>(b.constData() + at); }
quint32 u32At(const QByteArray& b, int at) { return qFromLittleEndian<quint32>(b.constData() + at); }
qint64 i64At(const QByteArray& b, int at) { return qFromLittleEndian<qint64>(b.constData() + at); }

// Decodes a fixed header by a layout string: 'i' int32, 'b' uint8.
QList<qint64> decodeFixed(const QByteArray& fixed, const QByteArray& layout)
{
    // Every value is widened to qint64, so int32 fields and single bytes fit in one list that
    // compares directly against the rows' `fixed` column.
    QList<qint64> values;
    int at = 0;
    for (char c : layout) {
        // Any layout character other than 'i' is read as one byte; bytes go through quint8 so a
        // stored 0xAA comes back as 170, not -86.
        if (c == 'i') {
            values << i32At(fixed, at);
            at += 4;
        } else {
            values << quint8(fixed.at(at));
            at += 1;
        }
    }
    return values;
}

// Widens each byte unsigned, the same way decodeFixed reads a 'b', so filler bytes can be spliced
// into an expected `fixed` list.
QList<qint64> bytesAsValues(const QByteArray& b)
{
    QList<qint64> v;
    for (char c : b)
        v << quint8(c);
    return v;
}

} // namespace

// Each test writes through DumpBuilder and checks the raw bytes at fixed offsets, never through
// the builder's own reading side, so a layout slip shows up as a wrong offset.
class TestDumpBuilder : public QObject
{
    Q_OBJECT

private slots:
    void headerAndInfo_data();
    void headerAndInfo();
    void events_data();
    void events();
    void chunks_data();
    void chunks();
    void fileOnDiskMatchesBytes();
    void eventStreamReadsHeaders();
};

void TestDumpBuilder::headerAndInfo_data()
{
    QTest::addColumn<DumpBuilder::Header>("header");
    QTest::addColumn<DumpBuilder::Info>("info");
    QTest::addColumn<QByteArray>("magicBytes");
    QTest::addColumn<qint32>("infoSizeField");
    QTest::addColumn<QByteArray>("infoBytes");

    // The magic field is eight bytes, so "kzmeet" is padded with two zero bytes.
    const QByteArray kz("kzmeet\0\0", 8);
    QByteArray plainInfo;
    DumpBuilder::appendI64(plainInfo, 0);
    // The default info block is 10 bytes: an int64 start of 0, audio source 1 and a flags byte of
    // 0, which is why the "defaults" row expects 10 in the info-size field.
    plainInfo += QByteArray("\x01\x00", 2);

    QTest::newRow("defaults") << DumpBuilder::Header{} << DumpBuilder::Info{} << kz << 10 << plainInfo;

    {
        DumpBuilder::Info info;
        info.startTimestamp = -1234567890123LL;
        info.audioSourceType = 2;
        info.compressed = true;
        info.otherFlagBits = 0x80;
        info.extra = "tail";
        QByteArray bytes;
        DumpBuilder::appendI64(bytes, -1234567890123LL);
        // 0x81 is the other flag bits 0x80 plus bit 0 for compressed; 8 + 2 + 4 extra bytes gives
        // the 14 the row expects in the size field.
        bytes += QByteArray("\x02\x81tail", 6);
        QTest::newRow("compressed, extra bytes") << DumpBuilder::Header{} << info << kz << 14 << bytes;
    }
    {
        DumpBuilder::Info info;
        info.length = 9;
        // A length of 9 cuts the block and the size field to 9 bytes, dropping the flags byte.
        QTest::newRow("nine-byte block") << DumpBuilder::Header{} << info << kz << 9 << plainInfo.left(9);
    }
    {
        DumpBuilder::Header h;
        h.magic = "KZMEETxyz";   // cut to 8
        h.marker = 0x12345678;
        // The size field is written as given, even negative, while the info block still holds its
        // real 10 bytes, so the file is 162 bytes long.
        h.infoSize = -5;
        h.versionMajor = 2;
        h.versionMinor = -7;
        h.reserved = "junk";
        QTest::newRow("every header field overridden")
            << h << DumpBuilder::Info{} << QByteArray("KZMEETxy") << -5 << plainInfo;
    }
}

void TestDumpBuilder::headerAndInfo()
{
    QFETCH(DumpBuilder::Header, header);
    QFETCH(DumpBuilder::Info, info);
    QFETCH(QByteArray, magicBytes);
    QFETCH(qint32, infoSizeField);
    QFETCH(QByteArray, infoBytes);

    DumpBuilder b;
    b.header() = header;
    b.info() = info;
    const QByteArray file = b.toByteArray();

    // No chunks were added, so the file is the 152-byte header followed only by the info block.
    QCOMPARE(file.size(), 152 + infoBytes.size());
    QCOMPARE(file.left(8), magicBytes);
    QCOMPARE(u32At(file, 8), header.marker);
    QCOMPARE(i32At(file, 12), infoSizeField);
    QCOMPARE(i32At(file, 16), header.versionMajor);
    QCOMPARE(i32At(file, 20), header.versionMinor);
    // The reserved area is exactly 128 bytes: a longer value is cut, a shorter one such as "junk"
    // is followed by 124 zero bytes.
    QByteArray reserved = header.reserved.left(128);
    reserved.append(QByteArray(128 - reserved.size(), '\0'));
    QCOMPARE(file.mid(24, 128), reserved);
    QCOMPARE(file.mid(152), infoBytes);

    // The same through a little-endian data stream, as the converter reads it.
    QDataStream s(file);
    s.setByteOrder(QDataStream::LittleEndian);
    // Skips the eight magic bytes so the marker and size are read as the first stream values.
    s.skipRawData(8);
    quint32 marker = 0;
    qint32 infoSize = 0;
    s >> marker >> infoSize;
    QCOMPARE(marker, header.marker);
    QCOMPARE(infoSize, infoSizeField);
}

void TestDumpBuilder::events_data()
{
    QTest::addColumn<QByteArray>("event");
    QTest::addColumn<qint32>("type");
    QTest::addColumn<qint64>("timestamp");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<quint32>("gap");
    QTest::addColumn<QByteArray>("layout");
    QTest::addColumn<QList<qint64>>("fixed");
    QTest::addColumn<QByteArray>("variable");

    using B = DumpBuilder;
    using O = DumpBuilder::Overrides;
    const QByteArray pic("\xFF\xD8picture\xFF\xD9", 11);
    const QByteArray filler("\xAA\xBB\xCC\xDD", 4);
    const QByteArray ann = QStringLiteral("Änn").toUtf8();

    // The fixed header here is 6 ints and 4 bytes: the key flag takes the first byte and the
    // filler fills the three spare ones, so its fourth byte 0xDD is left out; size counts id plus
    // picture, 2 + 11 = 13.
    QTest::newRow("1 video frame, VP8 key frame, filler")
        << B::videoFrameEvent(100, "p1", 2, 4, 320, 240, pic, true, O().withFiller(filler)) << 1 << 100LL
        << qint64(2 + pic.size()) << 0u << QByteArray("iiiiiibbbb")
        << QList<qint64>{2, 2, 4, 320, 240, pic.size(), 1, 0xAA, 0xBB, 0xCC} << QByteArray("p1" + pic);
    // Overrides replace only the header numbers; the real id "abc" and picture are still written,
    // and with no filler and no key frame the four bytes stay 0.
    QTest::newRow("1 video frame, lengths overridden")
        << B::videoFrameEvent(7, "abc", 1, 5, 64, 48, pic, false,
                              O().withSize(99).withIdLength(1000).withDataSize(-1).withHeaderGap(0xCAFEBABE))
        << 1 << 7LL << 99LL << 0xCAFEBABEu << QByteArray("iiiiiibbbb")
        << QList<qint64>{1000, 1, 5, 64, 48, -1, 0, 0, 0, 0} << QByteArray("abc" + pic);
    {
        QByteArray carried;
        for (int i = 0; i < 32; ++i)
            carried.append(char(i + 1));
        // The 40-byte audio header is an int, 28 spare bytes, the payload length and 4 more spare
        // bytes; the 32 filler bytes fill both spare runs in order, 1 to 28 before the length 5
        // and 29 to 32 after it.
        QList<qint64> fixed{1};
        fixed << bytesAsValues(carried.left(28)) << 5 << bytesAsValues(carried.mid(28));
        QTest::newRow("2 audio frame, carried bytes")
            << B::audioFrameEvent(-20, 1, "audio", O().withFiller(carried)) << 2 << -20LL << 5LL << 0u
            << QByteArray("i" + QByteArray(28, 'b') + "ibbbb") << fixed << QByteArray("audio");
    }
    QTest::newRow("3 screenshare frame")
        << B::screenshareFrameEvent(300, 0, 0, 1920, 1080, pic, 4) << 3 << 300LL << qint64(pic.size()) << 0u
        << QByteArray("iiiiii") << QList<qint64>{4, 0, 0, 1920, 1080, pic.size()} << pic;
    QTest::newRow("4 screenshare update")
        << B::screenshareUpdateEvent(301, 10, 20, 30, 40, pic) << 4 << 301LL << qint64(pic.size()) << 0u
        << QByteArray("iiiiii") << QList<qint64>{0, 10, 20, 30, 40, pic.size()} << pic;
    QTest::newRow("5 cursor position")
        << B::cursorPosEvent(5, -3, 700) << 5 << 5LL << 0LL << 0u << QByteArray("ii")
        << QList<qint64>{-3, 700} << QByteArray();
    QTest::newRow("6 cursor pixmap")
        << B::cursorPixmapEvent(6, 2, 3, 32, 32, "png!") << 6 << 6LL << 4LL << 0u << QByteArray("iiiii")
        << QList<qint64>{2, 3, 32, 32, 4} << QByteArray("png!");
    QTest::newRow("7 layout change, junk in unread bytes")
        << B::layoutChangeEvent(7, 1, 0xFE, O().withFiller(filler)) << 7 << 7LL << 0LL << 0u
        << QByteArray("ibbbb") << QList<qint64>{1, 0xFE, 0xAA, 0xBB, 0xCC} << QByteArray();
    // The length counts UTF-8 bytes, not characters: "Änn" is 4 bytes, so size is 3 + 4 = 7.
    QTest::newRow("8 new participant, UTF-8 name")
        << B::newParticipantEvent(8, "id8", QStringLiteral("Änn")) << 8 << 8LL << qint64(3 + ann.size()) << 0u
        << QByteArray("ii") << QList<qint64>{3, ann.size()} << QByteArray("id8" + ann);
    // The overridden name length 50 is written while only "x" follows, so size stays 4.
    QTest::newRow("8 new participant, name length overridden")
        << B::newParticipantEvent(8, "id8", "x", O().withNameLength(50)) << 8 << 8LL << 4LL << 0u
        << QByteArray("ii") << QList<qint64>{3, 50} << QByteArray("id8x");
    QTest::newRow("9 participant position")
        << B::setParticipantPosEvent(9, "p", 3) << 9 << 9LL << 1LL << 0u << QByteArray("ii")
        << QList<qint64>{1, 3} << QByteArray("p");
    QTest::newRow("10 delete participant")
        << B::deleteParticipantEvent(10, "gone") << 10 << 10LL << 4LL << 0u << QByteArray("i")
        << QList<qint64>{4} << QByteArray("gone");
    QTest::newRow("11 default camera")
        << B::setDefaultCameraEvent(11, "cam") << 11 << 11LL << 3LL << 0u << QByteArray("i")
        << QList<qint64>{3} << QByteArray("cam");
    // Only two spare bytes follow the two status bytes, so just 0xAA and 0xBB of the filler land.
    QTest::newRow("12 audio status")
        << B::setAudioStatusEvent(12, "a", 1, 0, O().withFiller(filler)) << 12 << 12LL << 1LL << 0u
        << QByteArray("ibbbb") << QList<qint64>{1, 1, 0, 0xAA, 0xBB} << QByteArray("a");
    QTest::newRow("13 speaker")
        << B::setSpeakerIdEvent(13, "s", "Bob") << 13 << 13LL << 4LL << 0u << QByteArray("ii")
        << QList<qint64>{1, 3} << QByteArray("sBob");
    QTest::newRow("14 start audio")
        << B::startAudioEvent(14, 77) << 14 << 14LL << 0LL << 0u << QByteArray("i") << QList<qint64>{77}
        << QByteArray();
    QTest::newRow("15 stop audio")
        << B::stopAudioEvent(15, -1) << 15 << 15LL << 0LL << 0u << QByteArray("i") << QList<qint64>{-1}
        << QByteArray();
    // Resume and pause carry no fixed header and no payload; the timestamp is all they hold.
    QTest::newRow("16 resume")
        << B::resumeEvent(16000) << 16 << 16000LL << 0LL << 0u << QByteArray() << QList<qint64>{}
        << QByteArray();
    QTest::newRow("17 pause")
        << B::pauseEvent(17000) << 17 << 17000LL << 0LL << 0u << QByteArray() << QList<qint64>{}
        << QByteArray();
    QTest::newRow("18 screensharing VP8 frame")
        << B::screensharingVideoFrameEvent(18, 2, 800, 600, pic, true) << 18 << 18LL << qint64(pic.size())
        << 0u << QByteArray("iiiiiibbbb") << QList<qint64>{0, 2, 0, 800, 600, pic.size(), 1, 0, 0, 0} << pic;
    // A type the layout does not know gets no fixed header, so the whole payload counts as its
    // size.
    QTest::newRow("99 unknown type")
        << B::unknownEvent(99, 99, "whatever") << 99 << 99LL << 8LL << 0u << QByteArray() << QList<qint64>{}
        << QByteArray("whatever");
    // Trailing bytes land after the fixed header but are not counted in the size field, which
    // stays 0.
    QTest::newRow("type and trailing bytes overridden")
        << B::cursorPosEvent(1, 1, 2, O().withType(42).withTrailing("zz")) << 42 << 1LL << 0LL << 0u
        << QByteArray("ii") << QList<qint64>{1, 2} << QByteArray("zz");
}

void TestDumpBuilder::events()
{
    QFETCH(QByteArray, event);
    QFETCH(qint32, type);
    QFETCH(qint64, timestamp);
    QFETCH(qint64, size);
    QFETCH(quint32, gap);
    QFETCH(QByteArray, layout);
    QFETCH(QList<qint64>, fixed);
    QFETCH(QByteArray, variable);

    // The event header spans type at 0, an unread gap at 4, timestamp at 8 and size at 16.
    QVERIFY(event.size() >= kEventHeaderSize);
    QCOMPARE(i32At(event, 0), type);
    QCOMPARE(u32At(event, 4), gap);
    QCOMPARE(i64At(event, 8), timestamp);
    QCOMPARE(i64At(event, 16), size);

    // The layout covers the whole fixed header the reader expects for the type.
    const int fixedBytes = int(layout.count('i')) * 4 + int(layout.count('b'));
    // Only types 1 to 18 have a reader layout to check against; 42 and 99 skip this and rely on
    // their empty or plain layouts.
    if (type >= 1 && type <= 18)
        QCOMPARE(fixedBytes, fixedHeaderSize(HeaderType(type)));
    QCOMPARE(decodeFixed(event.mid(kEventHeaderSize, fixedBytes), layout), fixed);
    // Everything past the fixed header is compared as payload, so trailing bytes are expected here
    // too.
    QCOMPARE(event.mid(kEventHeaderSize + fixedBytes), variable);
}

void TestDumpBuilder::chunks_data()
{
    QTest::addColumn<bool>("compressed");
    QTest::addRow("not compressed") << false;
    QTest::addRow("compressed") << true;
}

void TestDumpBuilder::chunks()
{
    QFETCH(bool, compressed);

    const QList<QByteArray> first{DumpBuilder::newParticipantEvent(0, "p1", "Ann"),
                                  DumpBuilder::setParticipantPosEvent(10, "p1", 0)};
    const QList<QByteArray> second{DumpBuilder::pauseEvent(20), DumpBuilder::resumeEvent(30),
                                   DumpBuilder::deleteParticipantEvent(40, "p1")};
    DumpBuilder b;
    b.info().compressed = compressed;
    b.addChunk(first).addChunk(second);
    // The size field says 1000 while only three bytes follow; the test expects these bytes stored
    // as they are, even in the compressed case.
    b.addChunk(QByteArray("raw"), false, 1000);   // a damaged chunk: claims more than it holds

    const QByteArray file = b.toByteArray();
    QDataStream s(file);
    s.setByteOrder(QDataStream::LittleEndian);
    // Skips the 152-byte header to read the info block; bit 0 of the flags byte says whether
    // chunks are compressed.
    s.skipRawData(152);
    qint64 start = -1;
    quint8 source = 0, flags = 0;
    s >> start >> source >> flags;
    QCOMPARE(start, qint64(0));
    QCOMPARE(source, quint8(1));
    QCOMPARE(flags & 1, compressed ? 1 : 0);

    // Each chunk is an int32 size followed by that many bytes, the events joined with nothing
    // between them.
    for (const QList<QByteArray>& events : {first, second}) {
        const QByteArray expected = events.join();
        qint32 chunkSize = 0;
        s >> chunkSize;
        QByteArray body(chunkSize, '\0');
        QCOMPARE(s.readRawData(body.data(), chunkSize), chunkSize);
        if (compressed) {
            // A compressed body starts with the uncompressed length as a big-endian uint32, the
            // qCompress format that qUncompress expects.
            QCOMPARE(qFromBigEndian<quint32>(body.constData()), quint32(expected.size()));
            body = qUncompress(body);
        }
        QCOMPARE(body, expected);
    }
    qint32 damagedSize = 0;
    s >> damagedSize;
    QCOMPARE(damagedSize, 1000);
    QByteArray rest(16, '\0');
    // Only the three raw bytes remain, so nothing follows the damaged chunk, and the read returns
    // 3 of the 16 asked for.
    QCOMPARE(s.readRawData(rest.data(), 16), 3);
    QCOMPARE(rest.left(3), QByteArray("raw"));
}

void TestDumpBuilder::fileOnDiskMatchesBytes()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    DumpBuilder b;
    b.info().startTimestamp = 5000;
    // addRaw appends "junk" after the chunk, so the on-disk bytes also cover data that is not a
    // chunk.
    b.addChunk({DumpBuilder::cursorPosEvent(5000, 1, 2)}).addRaw("junk");
    const QString path = dir.filePath("rec_1.kzmeet");
    QVERIFY(b.writeTo(path));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), b.toByteArray());
    // The "missing" folder is never created, so writing into it must fail.
    QVERIFY(!b.writeTo(dir.filePath("missing/rec_2.kzmeet")));
}

// The tests' event stream reads each header and stands at the event's fixed header.
void TestDumpBuilder::eventStreamReadsHeaders()
{
    // The reader ignores the gap field, so an odd gap must not change what it reads.
    const QByteArray first = DumpBuilder::cursorPosEvent(-7, 1, 2, DumpBuilder::Overrides().withHeaderGap(0xdeadbeef));
    const QByteArray second = DumpBuilder::unknownEvent(0x123456789ll, 99, "abc", DumpBuilder::Overrides().withSize(-5));
    EventStream events(first + second);

    const EventHeader a = events.readHeader();
    QCOMPARE(a.type, HeaderType::CursorPos);
    QCOMPARE(a.timestamp, qint64(-7));
    QCOMPARE(a.size, qint64(0));
    // readHeader leaves the stream at the fixed header, so the next two ints are the cursor's x
    // and y.
    QCOMPARE(events.pos(), qint64(kEventHeaderSize));
    qint32 x = 0, y = 0;
    events.stream() >> x >> y;
    QCOMPARE(x, 1);
    QCOMPARE(y, 2);

    // This header is found only because x and y were read first, consuming all eight bytes of the
    // first event; the size of -5 and a timestamp past 32 bits are returned as they stand.
    const EventHeader b = events.readHeader();
    QCOMPARE(qint32(b.type), 99);
    QCOMPARE(b.timestamp, qint64(0x123456789ll));
    QCOMPARE(b.size, qint64(-5));
    QCOMPARE(events.pos(), qint64(first.size() + kEventHeaderSize));
}

QTEST_GUILESS_MAIN(TestDumpBuilder)
#include "tst_dumpbuilder.moc"
