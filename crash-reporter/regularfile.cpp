#include "regularfile.h"

#include <sys/stat.h>

namespace {

bool statPath(const QString& path, struct stat* status)
{
    return ::stat(QFile::encodeName(path).constData(), status) == 0;
}

} // namespace

std::unique_ptr<QFile> openRegularFile(const QString& path, QIODevice::OpenMode mode)
{
    // Anything but a regular file is left unopened; a path that names nothing
    // is made only for writing.
    struct stat named {};
    if (statPath(path, &named)) {
        if (!S_ISREG(named.st_mode))
            return nullptr;
    } else if (!mode.testFlag(QIODevice::WriteOnly)) {
        return nullptr;
    }

    auto file = std::make_unique<QFile>(path);
    if (!file->open(mode))
        return nullptr;
    // What was opened must still be a regular file.
    struct stat opened {};
    if (::fstat(file->handle(), &opened) != 0 || !S_ISREG(opened.st_mode))
        return nullptr;
    return file;
}
