/*
 * Checks that M3UPlaylist writes M3U playlists byte for byte. createPlaylistFile writes the header
 * and returns Created, OldFileNotRemoved or NotOpened. Each later addFile appends one
 * "#EXTINF:<seconds>,<title>" line, the path line and an empty line, and every test reads the file
 * back at once, so each entry must be on disk before the playlist is closed. addFile only works
 * after a successful create; a failed create or a refused entry leaves the file as it was. A
 * second create moves the playlist on to the new file.
 */
#include "m3uplaylist.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Every playlist begins with exactly these bytes: the #EXTM3U line and an empty line.
const QByteArray kHeader("#EXTM3U\n\n");

} // namespace

class TestPlaylist : public QObject
{
    Q_OBJECT

private slots:
    void writesExactBytesAndEachEntryAtOnce();
    void replacesAnOlderPlaylist();
    void addFileBeforeCreateWritesNothing();
    void createResults_data();
    void createResults();
    void refusesEntriesWithLineBreaks_data();
    void refusesEntriesWithLineBreaks();
    void secondCreateStartsANewFile();
};

// Checks the exact bytes after each step. The title is written as UTF-8, the duration is written
// as given even when negative, there is no byte-order mark and every line ends in LF alone.
void TestPlaylist::writesExactBytesAndEachEntryAtOnce()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("playback.m3u"));

    M3UPlaylist playlist;
    QCOMPARE(playlist.createPlaylistFile(path), M3UPlaylist::Created);
    // The header is in the file while the playlist stays open.
    QCOMPARE(TestFiles::read(path), kHeader);

    // The ä in the title must be written as the UTF-8 bytes C3 A4.
    QVERIFY(playlist.addFile(QStringLiteral("rec_1.mov"), QStringLiteral("Räume, Flur - rec_1.mov"), 0));
    const QByteArray first = kHeader + QByteArray("#EXTINF:0,R\xC3\xA4ume, Flur - rec_1.mov\nrec_1.mov\n\n");
    QCOMPARE(TestFiles::read(path), first);

    QVERIFY(playlist.addFile(QStringLiteral("rec_2.mov"), QStringLiteral("meetings - rec_2.mov"), -17));
    const QByteArray both = first + QByteArray("#EXTINF:-17,meetings - rec_2.mov\nrec_2.mov\n\n");
    QCOMPARE(TestFiles::read(path), both);
    QVERIFY(!both.startsWith("\xEF\xBB\xBF"));
    QVERIFY(!both.contains('\r'));
}

// An existing, longer playlist must be replaced whole, not written over from the start, so none of
// its trailing bytes may remain after create.
void TestPlaylist::replacesAnOlderPlaylist()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("playback.m3u"));
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("#EXTM3U\n\n#EXTINF:0,old - old.mov\nold.mov\n\nsome much longer trailing content\n");
    }

    M3UPlaylist playlist;
    QCOMPARE(playlist.createPlaylistFile(path), M3UPlaylist::Created);
    QCOMPARE(TestFiles::read(path), kHeader);
}

// Without a create, addFile must fail and make nothing in the folder, not even the playlist file.
void TestPlaylist::addFileBeforeCreateWritesNothing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    M3UPlaylist playlist;
    QVERIFY(!playlist.addFile(dir.filePath(QStringLiteral("a.mov")), QStringLiteral("x - a.mov"), 0));
    // Hidden and system entries are included, so nothing can be missed by being hidden.
    QVERIFY(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}

// Each row names a situation at the playlist path and the result code that create must return. The
// code is stored as an int, so QFETCH and QCOMPARE work on it.
void TestPlaylist::createResults_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<int>("expected");

    QTest::newRow("fresh path") << "fresh" << M3UPlaylist::Created;
    QTest::newRow("older file") << "file" << M3UPlaylist::Created;
    // A folder of that name exists and cannot be removed as a file.
    QTest::newRow("folder in the way") << "folder" << M3UPlaylist::OldFileNotRemoved;
    QTest::newRow("missing folder") << "missing" << M3UPlaylist::NotOpened;
}

// Sets up the situation, then create must give the row's code and addFile must succeed exactly
// when it was Created. After a failure the path must be as before: still a folder, or still
// absent.
void TestPlaylist::createResults()
{
    QFETCH(QString, situation);
    QFETCH(int, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath(QStringLiteral("playback.m3u"));
    if (situation == QLatin1String("file")) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("old");
    } else if (situation == QLatin1String("folder")) {
        // The folder has a folder inside it, so it is not empty and cannot be removed in place of
        // a file.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("playback.m3u/inside")));
    } else if (situation == QLatin1String("missing")) {
        // The parent folder does not exist; create must not make it, and it must report NotOpened.
        path = dir.filePath(QStringLiteral("no-such-folder/playback.m3u"));
    }

    M3UPlaylist playlist;
    QCOMPARE(playlist.createPlaylistFile(path), expected);

    const bool created = expected == M3UPlaylist::Created;
    QCOMPARE(playlist.addFile(QStringLiteral("a.mov"), QStringLiteral("t - a.mov"), 0), created);
    if (created)
        QCOMPARE(TestFiles::read(path), kHeader + QByteArray("#EXTINF:0,t - a.mov\na.mov\n\n"));
    else if (situation == QLatin1String("folder"))
        QVERIFY(QFileInfo(path).isDir());
    else
        QVERIFY(!QFileInfo::exists(path));
}

// Each row has a line break of some kind in the path or in the title: LF, CR, CR LF, U+2028,
// U+2029, U+0085 and vertical tab.
void TestPlaylist::refusesEntriesWithLineBreaks_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");

    // If accepted, this title would put a second #EXTINF line of its own into the playlist.
    QTest::newRow("LF in the title")
        << "rec_1.mov" << "x - rec_1.mov\n#EXTINF:0,injected";
    QTest::newRow("CR in the title") << "rec_1.mov" << "x\r - rec_1.mov";
    QTest::newRow("LF in the path") << "rec_1.mov\nevil.mov" << "x - rec_1.mov";
    QTest::newRow("CR LF in the path") << "rec_1.mov\r\n" << "x - rec_1.mov";
    // A UTF-16 literal, so the line separator arrives as the single character U+2028.
    QTest::newRow("line separator") << "rec_1.mov" << QStringView(u"x\u2028 - rec_1.mov").toString();
    QTest::newRow("paragraph separator") << QStringView(u"rec\u2029_1.mov").toString() << "x - rec_1.mov";
    QTest::newRow("next line") << QStringView(u"rec\u0085_1.mov").toString() << "x - rec_1.mov";
    QTest::newRow("vertical tab") << "rec_1.mov" << "x\v - rec_1.mov";
}

// The static check and addFile must both refuse the entry, and the file must still hold only the
// header. A valid entry afterwards must be written, so one refusal does not close the playlist.
void TestPlaylist::refusesEntriesWithLineBreaks()
{
    QFETCH(QString, path);
    QFETCH(QString, title);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("playback.m3u"));

    M3UPlaylist playlist;
    QCOMPARE(playlist.createPlaylistFile(file), M3UPlaylist::Created);
    QVERIFY(!M3UPlayListWriter::isWritableEntry(path, title));
    QVERIFY(!playlist.addFile(path, title, 0));
    QCOMPARE(TestFiles::read(file), kHeader);

    // The playlist stays usable for the other jobs.
    QVERIFY(playlist.addFile(QStringLiteral("b.mov"), QStringLiteral("x - b.mov"), 0));
    QCOMPARE(TestFiles::read(file), kHeader + QByteArray("#EXTINF:0,x - b.mov\nb.mov\n\n"));
}

// After a second create, entries go to the second file and the first keeps only what it had. A
// failed third create must leave no writer, so a later addFile fails and the second file is
// unchanged.
void TestPlaylist::secondCreateStartsANewFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString firstPath = dir.filePath(QStringLiteral("first.m3u"));
    const QString secondPath = dir.filePath(QStringLiteral("second.m3u"));

    M3UPlaylist playlist;
    QCOMPARE(playlist.createPlaylistFile(firstPath), M3UPlaylist::Created);
    QVERIFY(playlist.addFile(QStringLiteral("a.mov"), QStringLiteral("t - a.mov"), 0));
    QCOMPARE(playlist.createPlaylistFile(secondPath), M3UPlaylist::Created);
    QVERIFY(playlist.addFile(QStringLiteral("b.mov"), QStringLiteral("t - b.mov"), 0));

    QCOMPARE(TestFiles::read(firstPath), kHeader + QByteArray("#EXTINF:0,t - a.mov\na.mov\n\n"));
    QCOMPARE(TestFiles::read(secondPath), kHeader + QByteArray("#EXTINF:0,t - b.mov\nb.mov\n\n"));

    // A failed create leaves no writer behind on the earlier file.
    QCOMPARE(playlist.createPlaylistFile(dir.filePath(QStringLiteral("missing/third.m3u"))),
             M3UPlaylist::NotOpened);
    QVERIFY(!playlist.addFile(QStringLiteral("c.mov"), QStringLiteral("t - c.mov"), 0));
    QCOMPARE(TestFiles::read(secondPath), kHeader + QByteArray("#EXTINF:0,t - b.mov\nb.mov\n\n"));
}

QTEST_GUILESS_MAIN(TestPlaylist)
#include "tst_playlist.moc"
