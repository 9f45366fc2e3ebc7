#include "m3uplaylist.h"

#include <QTextStream>

namespace {

bool holdsLineBreak(const QString& text)
{
    for (const QChar c : text) {
        switch (c.unicode()) {
        case 0x000A: // LF
        case 0x000B: // VT
        case 0x000C: // FF
        case 0x000D: // CR
        case 0x0085: // NEL
        case 0x2028: // line separator
        case 0x2029: // paragraph separator
            return true;
        default:
            break;
        }
    }
    return false;
}

} // namespace

M3UPlayListWriter::M3UPlayListWriter(QIODevice* device)
    : stream(std::make_unique<QTextStream>(device))
{
}

M3UPlayListWriter::~M3UPlayListWriter() = default;

void M3UPlayListWriter::writeHeader()
{
    *stream << "#EXTM3U";
    endLine();
    endLine();
}

bool M3UPlayListWriter::writeTrackInfo(const QString& path, const QString& title, int duration)
{
    if (!isWritableEntry(path, title))
        return false;
    *stream << "#EXTINF:" << QString::number(duration) << ',' << title;
    endLine();
    *stream << path;
    endLine();
    endLine();
    return true;
}

bool M3UPlayListWriter::isWritableEntry(const QString& path, const QString& title)
{
    return !holdsLineBreak(path) && !holdsLineBreak(title);
}

void M3UPlayListWriter::endLine()
{
    // Qt::endl writes "\n" and flushes: the device is opened without text translation,
    // so every platform gets a bare LF.
    *stream << Qt::endl;
}

M3UPlaylist::M3UPlaylist() = default;

M3UPlaylist::~M3UPlaylist()
{
    // The file closes before the writer's stream goes; every line is flushed already.
    file.close();
}

int M3UPlaylist::createPlaylistFile(const QString& path)
{
    if (file.isOpen()) {
        // A second playlist of the same object: the old writer must not outlive its file.
        playlistWriter.reset();
        file.close();
    }
    file.setFileName(path);
    if (file.exists() && !file.remove())
        return OldFileNotRemoved;
    if (!file.open(QIODevice::ReadWrite))
        return NotOpened;
    playlistWriter = std::make_shared<M3UPlayListWriter>(&file);
    playlistWriter->writeHeader();
    return Created;
}

bool M3UPlaylist::addFile(const QString& path, const QString& title, int duration)
{
    if (!playlistWriter)
        return false;
    return playlistWriter->writeTrackInfo(path, title, duration);
}
