#pragma once

#include <QFile>
#include <QString>

#include <memory>

// Opens `path` only when it names a regular file: a FIFO would block the open
// (and with it the window), a device never ends. ReadOnly needs an existing
// file; WriteOnly also makes a new one and truncates an existing one. A
// symbolic link counts as what it points to. Null when the path names anything
// else or can't be opened. The file's name is the path.
std::unique_ptr<QFile> openRegularFile(const QString& path, QIODevice::OpenMode mode);
