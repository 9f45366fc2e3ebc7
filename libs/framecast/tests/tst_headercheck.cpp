// The header check of a dump before its conversion: every refusal with its exact console
// line, and the dumps that pass.

#include "consolelog.h"
#include "converter.h"
#include "dumpbuilder.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>

namespace {

// Each expected refusal line starts with this prefix, followed by the number and text the
// converter prints, and is compared whole; any change to that number or wording fails the rows.
const QString kPrefix = QStringLiteral("../../../libs/framecast/converter.cpp:");

// Builds the default dump, lets the row change its header or info block first, and returns the
// serialised bytes.
QByteArray dumpBytes(const std::function<void(DumpBuilder&)>& change)
{
    DumpBuilder b;
    change(b);
    return b.toByteArray();
}

QByteArray validDump()
{
    // The default dump with nothing changed; rows also cut it with left() to make files that end
    // inside or right after the header.
    return dumpBytes([](DumpBuilder&) {});
}

} // namespace

class TestHeaderCheck : public QObject
{
    Q_OBJECT

private slots:
    void verifyFirstHeader_data();
    void verifyFirstHeader();
};

void TestHeaderCheck::verifyFirstHeader_data()
{
    // When exists is false, a file of "folder" makes a directory at the path; any other value
    // leaves the path empty.
    QTest::addColumn<bool>("exists");   // false: nothing at the path, or a folder when file is "folder"
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("line");   // "%path" stands for the dump's path

    using B = DumpBuilder;
    // The magic's text and the marker as an unsigned decimal follow; the default marker prints as
    // 3735928559.
    const QString wrongHeader = kPrefix + "464 File doesnt match header ";
    // One line covers a bad source type, a bad infoSize and a block that is missing or runs past
    // the end.
    const QString unknownSource = kPrefix + "481 Unknown audio source type. Possibly corrupt dump file";

    // Dumps that pass.
    QTest::newRow("header and block, no chunk") << true << validDump() << true << QString();
    // Only the header and the info block are checked, so a compressed chunk after them does not
    // matter.
    QTest::newRow("with a chunk, compressed")
        << true << dumpBytes([](B& b) {
               b.info().compressed = true;
               b.addChunk({B::pauseEvent(1)});
           })
        << true << QString();
    // A major of 1 or less passes whatever the minor is; only the rows with a major of 2 and 7 are
    // refused.
    QTest::newRow("major 1, minor 99") << true << dumpBytes([](B& b) { b.header().versionMinor = 99; }) << true
                                       << QString();
    QTest::newRow("major 0") << true << dumpBytes([](B& b) { b.header().versionMajor = 0; }) << true << QString();
    QTest::newRow("negative major")
        << true << dumpBytes([](B& b) { b.header().versionMajor = std::numeric_limits<qint32>::min(); }) << true
        << QString();
    // The magic is compared only up to its NUL, so byte 7 may hold anything; "kzmeetXY" without
    // the NUL is refused.
    QTest::newRow("magic byte 6 NUL, byte 7 junk")
        << true << dumpBytes([](B& b) { b.header().magic = QByteArray("kzmeet\0X", 8); }) << true << QString();
    // Besides the default, source type 2 passes, and a block of length 9 passes with it.
    QTest::newRow("source 2, nine-byte block")
        << true << dumpBytes([](B& b) {
               b.info().audioSourceType = 2;
               b.info().length = 9;
           })
        << true << QString();
    // A block that ends on the file's last byte is still inside the file.
    QTest::newRow("block reaching exactly to the end")
        << true << dumpBytes([](B& b) { b.info().extra = QByteArray(100, 'x'); }) << true << QString();
    QTest::newRow("block size covering the chunks")
        << true << dumpBytes([](B& b) {
               // An infoSize of 40 reaches past the block into the chunk bytes and still passes,
               // because those bytes exist.
               b.header().infoSize = 40;
               b.addChunk({B::cursorPosEvent(0, 1, 2)});
           })
        << true << QString();

    // Opening and size.
    QTest::newRow("missing file") << false << QByteArray() << false
                                  << kPrefix + "442 Could not open file %path: No such file or directory";
    // The path exists but is a directory, so opening it fails with Qt's error text.
    QTest::newRow("a folder") << false << QByteArray("folder") << false
                              << kPrefix + "442 Could not open file %path: file to open is a directory";
    // Zero bytes get a refusal of their own instead of the header line.
    QTest::newRow("empty file") << true << QByteArray() << false << kPrefix + "447 Dump file is empty";

    // Magic and marker.
    QTest::newRow("magic in upper case")
        << true << dumpBytes([](B& b) { b.header().magic = "KZMEET"; }) << false << wrongHeader + "KZMEET 3735928559";
    QTest::newRow("other marker")
        << true << dumpBytes([](B& b) { b.header().marker = 0x12345678; }) << false
        << wrongHeader + "kzmeet 305419896";
    // Printed unsigned: 0xFFFFFFFE gives 4294967294, not -2.
    QTest::newRow("marker with the top bit set, unsigned")
        << true << dumpBytes([](B& b) { b.header().marker = 0xFFFFFFFE; }) << false
        << wrongHeader + "kzmeet 4294967294";
    // The marker is read in one byte order only, so its byte-swapped form is refused.
    QTest::newRow("marker byte-swapped")
        << true << dumpBytes([](B& b) { b.header().marker = 0xEFBEADDE; }) << false
        << wrongHeader + "kzmeet 4022250974";
    QTest::newRow("magic without NUL")
        << true << dumpBytes([](B& b) { b.header().magic = "kzmeetXY"; }) << false
        << wrongHeader + "kzmeetXY 3735928559";
    QTest::newRow("magic cut short") << true << dumpBytes([](B& b) { b.header().magic = "kzme"; }) << false
                                     << wrongHeader + "kzme 3735928559";
    // The magic's bytes are printed as they are, never taken for placeholders.
    QTest::newRow("magic %1") << true << dumpBytes([](B& b) { b.header().magic = "%1"; }) << false
                              << wrongHeader + "%1 3735928559";
    QTest::newRow("magic %2") << true << dumpBytes([](B& b) { b.header().magic = "%2"; }) << false
                              << wrongHeader + "%2 3735928559";
    QTest::newRow("magic %1%2%3") << true << dumpBytes([](B& b) { b.header().magic = "%1%2%3"; }) << false
                                  << wrongHeader + "%1%2%3 3735928559";
    // An empty magic leaves nothing before the space and the marker.
    QTest::newRow("empty magic") << true << dumpBytes([](B& b) { b.header().magic = ""; }) << false
                                 << wrongHeader + " 3735928559";

    // Files shorter than the header: refused at the header, nothing read past the end.
    QTest::newRow("one byte") << true << QByteArray("k") << false << wrongHeader + "k 0";
    // Twelve bytes hold the magic and the marker, and the rest of the header is missing.
    QTest::newRow("magic and marker only")
        << true << validDump().left(12) << false << wrongHeader + "kzmeet 3735928559";
    // Rows 391 and 421 together show a 152-byte header: 151 bytes fail at the header, and 152
    // bytes fail at the block.
    QTest::newRow("header cut one byte short")
        << true << validDump().left(151) << false << wrongHeader + "kzmeet 3735928559";

    // Version.
    QTest::newRow("major 2, minor 0")
        << true << dumpBytes([](B& b) {
               b.header().versionMajor = 2;
               b.header().versionMinor = 0;
           })
        << false
        << kPrefix + "470 Incompatible versions! Dump file is version v2.0 but converter is version v1.3";
    QTest::newRow("major 7, negative minor")
        << true << dumpBytes([](B& b) {
               b.header().versionMajor = 7;
               // The minor is printed with its sign, giving "v7.-3".
               b.header().versionMinor = -3;
           })
        << false
        << kPrefix + "470 Incompatible versions! Dump file is version v7.-3 but converter is version v1.3";

    // Info block.
    QTest::newRow("source 0") << true << dumpBytes([](B& b) { b.info().audioSourceType = 0; }) << false
                              << unknownSource;
    QTest::newRow("source 3") << true << dumpBytes([](B& b) { b.info().audioSourceType = 3; }) << false
                              << unknownSource;
    QTest::newRow("source 255") << true << dumpBytes([](B& b) { b.info().audioSourceType = 255; }) << false
                                << unknownSource;
    // Each size is too small for the block, or negative, so each gets the source line and a row
    // named after its size.
    for (int size : {0, -1, 1, 8}) {
        QTest::addRow("infoSize %d", size) << true << dumpBytes([size](B& b) { b.header().infoSize = size; })
                                           << false << unknownSource;
    }
    QTest::newRow("no block after the header") << true << validDump().left(152) << false << unknownSource;
    // A block claiming more than the file holds is refused without reserving that much.
    QTest::newRow("infoSize one past the end")
        << true << dumpBytes([](B& b) { b.header().infoSize = 11; }) << false << unknownSource;
    QTest::newRow("infoSize of 2 GiB")
        << true << dumpBytes([](B& b) { b.header().infoSize = std::numeric_limits<qint32>::max(); }) << false
        << unknownSource;
}

void TestHeaderCheck::verifyFirstHeader()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, file);
    QFETCH(bool, accepted);
    QFETCH(QString, line);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("rec_1.kzmeet"));
    // Even an empty byte array is written, so the "empty file" row has a zero-byte file, unlike
    // the "missing file" row.
    if (exists) {
        QVERIFY(TestFiles::write(path, file));
    } else if (file == "folder") {
        QVERIFY(QDir().mkdir(path));
    }

    Converter converter;
    // The capture spans only the check, so every line compared comes from it.
    ConsoleLog::startCapture();
    const bool result = converter.verifyFirstHeader(path);
    const QList<ConsoleLog::Line> lines = ConsoleLog::stopCapture();

    QCOMPARE(result, accepted);
    if (line.isEmpty()) {
        // Accepted dumps must print nothing on any channel.
        QCOMPARE(lines.size(), 0);
    } else {
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.first().channel, ConsoleLog::Channel::Err);
        // The temporary path changes on every run, so "%path" is replaced only now, in a copy of
        // the expected line.
        QCOMPARE(lines.first().text, QString(line).replace(QStringLiteral("%path"), path));
    }
    // The check leaves the file as it was.
    if (exists) {
        // Reads the file back and compares it byte for byte, so a check that wrote to the dump
        // would fail here.
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), file);
    }
}

QTEST_MAIN(TestHeaderCheck)
#include "tst_headercheck.moc"
