// Damaged dumps: each takes the "corrupted" road with its own console line, emits
// `error`, hands no final picture over, and never allocates more than the file holds.
//
// The whole test runs under an address-space limit a little above what the process
// already uses, so that an allocation sized by a damaged length field fails the test
// loudly. AddressSanitizer reserves terabytes of shadow memory, so sanitizer builds run
// without that limit and rely on the reader's own record of its largest buffer.

#include "consolelog.h"
#include "dumpbuilder.h"
#include "recreator.h"
#include "testfiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

#if defined(__SANITIZE_ADDRESS__)
// Either check marks an AddressSanitizer build; nesting the __has_feature test keeps compilers
// without that macro from evaluating it, and either way the address-space limit in initTestCase is
// left out.
#define FRAMECAST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FRAMECAST_UNDER_ASAN 1
#endif
#endif

namespace {

// Path of the reader's source as it appears in the reader's console lines; expected lines are
// compared whole, so this must match character for character.
const QString kRecreatorPath = QStringLiteral("../../../libs/framecast/recreator.cpp");

// Builds one expected stderr line: located(111, "chunk_size <= 0 (0)") gives "stderr: " +
// kRecreatorPath + ":111 chunk_size <= 0 (0)". That is the same shape damagedDump gives each
// captured stderr line.
QString located(int line, const QString& message)
{
    return QStringLiteral("stderr: %1:%2 %3").arg(kRecreatorPath).arg(line).arg(message);
}

#ifndef FRAMECAST_UNDER_ASAN
// Takes the first field of /proc/self/statm, the process's total size in pages, and turns it into
// bytes; e.g. 60000 pages of 4096 bytes give 245760000. An unreadable file gives -1 and an empty
// field gives 0, and initTestCase rejects both.
qint64 currentAddressSpace()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const qint64 pages = statm.readAll().split(' ').value(0).toLongLong();
    return pages * sysconf(_SC_PAGESIZE);
}
#endif

using O = DumpBuilder::Overrides;

// Puts chunkBytes after the builder's header and info block with no size field added, so a test
// writes its own chunk size field, one that may disagree with what follows.
QByteArray withChunk(const QByteArray& chunkBytes, bool compressed = false)
{
    DumpBuilder b;
    b.info().compressed = compressed;
    b.addRaw(chunkBytes);
    return b.toByteArray();
}

// Lets the builder frame the chunk around the events, so the chunk itself is sound and only the
// events inside it are damaged.
QByteArray withEvents(const QList<QByteArray>& events)
{
    DumpBuilder b;
    b.addChunk(events);
    return b.toByteArray();
}

QByteArray le32(qint32 v)
{
    QByteArray out;
    DumpBuilder::appendI32(out, v);
    return out;
}

// Four bytes, most significant first: be32(200) gives 00 00 00 C8, the order in which qUncompress
// reads its declared size.
QByteArray be32(quint32 v)
{
    QByteArray out(4, '\0');
    out[0] = char(v >> 24);
    out[1] = char(v >> 16);
    out[2] = char(v >> 8);
    out[3] = char(v);
    return out;
}

} // namespace

class TestRecreatorCorruption : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void damagedDump_data();
    void damagedDump();
};

// Caps the address space at what is in use now plus 768 MiB, with rlim_max left unlimited. A
// reader that trusts a damaged length, such as the 2147483647-byte chunk below, then fails to
// allocate instead of quietly succeeding.
void TestRecreatorCorruption::initTestCase()
{
#ifndef FRAMECAST_UNDER_ASAN
    const qint64 used = currentAddressSpace();
    QVERIFY(used > 0);
    rlimit limit{};
    limit.rlim_cur = rlim_t(used + 768ll * 1024 * 1024);
    limit.rlim_max = RLIM_INFINITY;
    QCOMPARE(setrlimit(RLIMIT_AS, &limit), 0);
#endif
}

void TestRecreatorCorruption::damagedDump_data()
{
    QTest::addColumn<QByteArray>("dump");
    QTest::addColumn<QStringList>("lines");
    // Largest buffer the reader may allocate: the file's size, and for a compressed chunk
    // the most that its stored bytes can inflate to. -1: the file's size.
    QTest::addColumn<qint64>("bufferLimit");

    // One valid event and a chunk holding it. Most rows put the damage after them, so the reader
    // has already accepted good data when it meets the fault.
    const QByteArray good = DumpBuilder::startAudioEvent(10, 1);
    const QByteArray goodChunk = DumpBuilder::chunk(good, false);

    // The dump ends right after the info block, so the chunk size read there finds no bytes and is
    // reported as 0.
    QTest::newRow("no chunk after the info block")
        << DumpBuilder().toByteArray() << QStringList{located(111, "chunk_size <= 0 (0)")} << qint64(-1);
    QTest::newRow("negative chunk size")
        << withChunk(le32(-5) + good) << QStringList{located(111, "chunk_size <= 0 (-5)")} << qint64(-1);
    // The size field claims 2147483647 bytes, but only the 28 bytes of the good event follow. The
    // reader must check the count it got instead of allocating the claimed size, which bufferLimit
    // and the address-space cap would both catch.
    QTest::newRow("huge chunk size")
        << withChunk(le32(0x7fffffff) + good)
        << QStringList{located(119, "returned num of bytes (28) from reading raw data does not match expected size(2147483647)")} << qint64(-1);
    QTest::newRow("truncated chunk")
        << withChunk(goodChunk + le32(100) + QByteArray(40, 'x'))
        << QStringList{located(119, "returned num of bytes (40) from reading raw data does not match expected size(100)")} << qint64(-1);
    // Two bytes stand where a four-byte size belongs; they are reported as size 0, the same
    // message as a missing chunk.
    QTest::newRow("chunk size field cut short")
        << withChunk(goodChunk + QByteArray(2, '\x01')) << QStringList{located(111, "chunk_size <= 0 (0)")} << qint64(-1);
    // Eight stray bytes follow a sound chunk. The first four become the size field (2147483647 in
    // the expected line), and the remaining four are all that can be read.
    QTest::newRow("trailing garbage read as a chunk")
        << withChunk(goodChunk + QByteArray("\xff\xff\xff\x7fjunk", 8))
        << QStringList{located(119, "returned num of bytes (4) from reading raw data does not match expected size(2147483647)")} << qint64(-1);

    // Thirty bytes: a declared size of 200 followed by 26 bytes that do not inflate, so
    // decompression yields nothing. The limit is the 26 stored bytes times 1032, 26832 bytes.
    const QByteArray garbageZlib = be32(200) + QByteArray("\x78\x9c not a zlib stream at all", 26);
    QTest::newRow("compressed chunk that does not decompress")
        << withChunk(le32(garbageZlib.size()) + garbageZlib, true)
        << QStringList{located(128, "uncompressed data size is <= 0")} << qint64(garbageZlib.size() - 4) * 1032;
    // Two stored bytes are shorter than qUncompress's four-byte size prefix, so nothing comes out.
    QTest::newRow("compressed chunk of two bytes")
        << withChunk(le32(2) + QByteArray("\x00\x01", 2), true)
        << QStringList{located(128, "uncompressed data size is <= 0")} << qint64(-1);
    // A real compressed body under a forged declared size of 4294967295. The reader must refuse it
    // by weighing it against the chunk's stored size rather than reserving that much; the limit is
    // again the stored bytes minus the prefix, times 1032.
    const QByteArray hugeDeclared = be32(0xffffffffu) + qCompress(good).mid(4);
    QTest::newRow("compressed chunk declaring 4 GiB")
        << withChunk(le32(hugeDeclared.size()) + hugeDeclared, true)
        << QStringList{located(124, QStringLiteral("declared uncompressed size (4294967295) does not fit a chunk of %1 bytes")
                                        .arg(hugeDeclared.size()))} << qint64(hugeDeclared.size() - 4) * 1032;

    // Ten bytes after the good event are too few for an event header.
    QTest::newRow("event header cut by the chunk's end")
        << withEvents({good, QByteArray(10, '\x02')})
        << QStringList{located(141, "event header runs past the end of the chunk (10 bytes left)")} << qint64(-1);
    // The header says type 1, and the chunk ends 20 bytes after it. The 44 bytes left at the
    // event's start hold the generic header but not the whole fixed header.
    QTest::newRow("fixed header cut by the chunk's end")
        << withEvents({good, DumpBuilder::eventHeader(1, 20, 0) + QByteArray(20, '\0')})
        << QStringList{located(141, "event header runs past the end of the chunk (44 bytes left)")} << qint64(-1);
    // The event's size field is far larger than the chunk, so it has to be bounded by the bytes
    // left in the chunk.
    QTest::newRow("event size beyond the chunk")
        << withEvents({good, DumpBuilder::newParticipantEvent(20, "p1", "Ann", O().withSize(0x7fffffffffffll))})
        << QStringList{located(147, "event size out of range (140737488355327)")} << qint64(-1);
    QTest::newRow("negative event size")
        << withEvents({good, DumpBuilder::unknownEvent(20, 99, {}, O().withSize(-1))})
        << QStringList{located(147, "event size out of range (-1)")} << qint64(-1);
    // Each row from here forges one length inside an otherwise well-formed event. Whatever the
    // event type or field, positive or negative, it must draw the same message.
    QTest::newRow("id length 0x7FFFFFFF")
        << withEvents({good, DumpBuilder::newParticipantEvent(20, "p1", "Ann", O().withIdLength(0x7fffffff))})
        << QStringList{located(153, "event length out of range (2147483647)")} << qint64(-1);
    QTest::newRow("id length -1")
        << withEvents({good, DumpBuilder::deleteParticipantEvent(20, "p1", O().withIdLength(-1))})
        << QStringList{located(153, "event length out of range (-1)")} << qint64(-1);
    QTest::newRow("name length 0x7FFFFFFF")
        << withEvents({good, DumpBuilder::setSpeakerIdEvent(20, "p1", "Ann", O().withNameLength(0x7fffffff))})
        << QStringList{located(153, "event length out of range (2147483647)")} << qint64(-1);
    QTest::newRow("camera data size 0x7FFFFFFF")
        << withEvents({good, DumpBuilder::videoFrameEvent(20, "p1", 1, 4, 8, 8, "abc", false, O().withDataSize(0x7fffffff))})
        << QStringList{located(153, "event length out of range (2147483647)")} << qint64(-1);
    QTest::newRow("audio data size -1")
        << withEvents({good, DumpBuilder::audioFrameEvent(20, 1, "abc", O().withDataSize(-1))})
        << QStringList{located(153, "event length out of range (-1)")} << qint64(-1);
    QTest::newRow("cursor data size 0x7FFFFFFF")
        << withEvents({good, DumpBuilder::cursorPixmapEvent(20, 0, 0, 4, 4, "abc", O().withDataSize(0x7fffffff))})
        << QStringList{located(153, "event length out of range (2147483647)")} << qint64(-1);
    QTest::newRow("screen-share data size -1")
        << withEvents({good, DumpBuilder::screensharingVideoFrameEvent(20, 2, 8, 8, "abc", true, 0, O().withDataSize(-1))})
        << QStringList{located(153, "event length out of range (-1)")} << qint64(-1);
    // A length of 30 still fits in the chunk because another good event follows, yet it passes the
    // end of its own event, so the check has to use the event's bounds and not the chunk's.
    QTest::newRow("id reaching into the next event")
        << withEvents({good, DumpBuilder::setParticipantPosEvent(20, "p1", 1, O().withIdLength(30)), good})
        << QStringList{located(153, "event length out of range (30)")} << qint64(-1);

    // An info block size of 5000, beyond the whole file.
    DumpBuilder bigInfo;
    bigInfo.header().infoSize = 5000;
    QTest::newRow("info block larger than the file")
        << bigInfo.toByteArray() << QStringList{located(104, "info block size out of range (5000)")} << qint64(-1);
    // Only the first 100 bytes of a dump, short of its fixed header.
    QTest::newRow("header cut short")
        << DumpBuilder().toByteArray().left(100) << QStringList{located(98, "dump header is incomplete (100 bytes)")} << qint64(-1);
}

void TestRecreatorCorruption::damagedDump()
{
    QFETCH(QByteArray, dump);
    QFETCH(QStringList, lines);
    QFETCH(qint64, bufferLimit);
    // -1 in the table means the file's own size is the ceiling.
    if (bufferLimit < 0)
        bufferLimit = dump.size();

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec.kzmeet"));
    QVERIFY(TestFiles::write(path, dump));

    QSharedPointer<Recreator> reader = Recreator::Create(path, {});
    QStringList errors;
    int frames = 0;
    // Direct connections run the lambdas in whichever thread emits, so no event loop is needed
    // here. The captured locals are read only after wait() returns.
    connect(reader.data(), &Recreator::error, reader.data(), [&errors](const QString& r) { errors << r; },
            Qt::DirectConnection);
    connect(reader.data(), &Recreator::videoFrame, reader.data(), [&frames] { ++frames; }, Qt::DirectConnection);

    // Capture starts before start() so no line from the reader escapes. Captured stderr lines get
    // the prefix located() uses, and stdout lines get none.
    ConsoleLog::startCapture();
    reader->start();
    const bool finished = reader->wait(QDeadlineTimer(120000));   // hang guard only
    QStringList seen;
    for (const ConsoleLog::Line& line : ConsoleLog::stopCapture())
        seen << (line.channel == ConsoleLog::Channel::Err ? QStringLiteral("stderr: ") : QString()) + line.text;
    // The capture has already stopped, so cancelling a hung reader adds nothing to seen. The
    // reader is stopped before QVERIFY can leave the function, because the lambdas refer to locals
    // of this frame.
    if (!finished) {
        reader->cancel();
        reader->wait();
    }
    QVERIFY(finished);

    QCOMPARE(seen, lines);
    QCOMPARE(errors, QStringList{QStringLiteral("Dump file is corrupted!")});
    QCOMPARE(frames, 0);   // every good event lies in frame 0: no picture was handed over
    // The reader's own record of its largest buffer. Under AddressSanitizer it is the only guard
    // against an oversized allocation.
    QVERIFY2(reader->largestDumpBuffer() <= bufferLimit,
             qPrintable(QStringLiteral("largest buffer %1 bytes for a file of %2")
                            .arg(reader->largestDumpBuffer())
                            .arg(bufferLimit)));
}

QTEST_MAIN(TestRecreatorCorruption)
#include "tst_recreator_corruption.moc"
