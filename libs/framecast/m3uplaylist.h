#pragma once

#include <QFile>
#include <QString>

#include <memory>

class QIODevice;
class QTextStream;

// Writes the lines of an extended M3U playlist onto a device it does not own.
// UTF-8 without byte-order mark, LF line ends; every line is flushed when it ends.
class M3UPlayListWriter
{
public:
    explicit M3UPlayListWriter(QIODevice* device);
    ~M3UPlayListWriter();
    M3UPlayListWriter(const M3UPlayListWriter&) = delete;
    M3UPlayListWriter& operator=(const M3UPlayListWriter&) = delete;

    // "#EXTM3U" and an empty line.
    void writeHeader();
    // "#EXTINF:<duration>,<title>", the path, an empty line. An entry whose path or title
    // holds a line break would add lines of its own to the playlist: it is refused, nothing
    // is written and the result is false.
    bool writeTrackInfo(const QString& path, const QString& title, int duration);

    // True when neither path nor title holds a line break (LF, CR, VT, FF, NEL, U+2028, U+2029).
    static bool isWritableEntry(const QString& path, const QString& title);

private:
    void endLine();

    std::unique_ptr<QTextStream> stream;
};

// The run's playlist file and its writer.
class M3UPlaylist
{
public:
    // Results of createPlaylistFile.
    static constexpr int Created = 0;
    static constexpr int OldFileNotRemoved = 1;
    static constexpr int NotOpened = 2;

    M3UPlaylist();
    ~M3UPlaylist();
    M3UPlaylist(const M3UPlaylist&) = delete;
    M3UPlaylist& operator=(const M3UPlaylist&) = delete;

    // Replaces any file at path by a new playlist holding the header: 0 done, 1 an existing
    // file could not be removed, 2 the file could not be created or opened.
    int createPlaylistFile(const QString& path);
    // Appends one entry. False, writing nothing, when no playlist was created or when the
    // entry is refused (see M3UPlayListWriter::isWritableEntry).
    bool addFile(const QString& path, const QString& title, int duration);
    // The system's reason for the last failure of createPlaylistFile.
    QString errorString() const { return file.errorString(); }

private:
    std::shared_ptr<M3UPlayListWriter> playlistWriter;
    QFile file;
};
