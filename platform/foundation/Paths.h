#pragma once
#include "platform/foundation/Result.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <sys/types.h>
#include <time.h>

// Where the program keeps its files, and the owner-only file helpers.
namespace Paths {
// $XDG_DATA_HOME/ShuojianMac, created (mode 0700) on every call; a failure to create is ignored.
QString appFolder();
// A private folder for temporary recordings (0700), inside the application folder so that moving a
// finished recording into the queue is a rename on one file system.
QString privateTempFolder();
// $XDG_CONFIG_HOME/ShuojianMac, where the settings store lives (0700).
QString configFolder();

// mkpath plus chmod 0700 on the leaf.
Status ensurePrivateDir(const QString& path);
// The calls the atomic writer makes on its temporary file. Empty members are the system's own
// write(2) and fsync(2); tests hand in failing ones to play a full disk.
struct DiskCalls {
    std::function<ssize_t(int fd, const char* data, size_t size)> write;
    std::function<int(int fd)> fsync;
};

// Atomic write of a private file (0600): every byte into a temporary file in the same folder,
// synced to the disk, then renamed over the target. On any error the temporary file is removed,
// the target keeps its old content and the error comes back. A symbolic link at the path is
// followed, so the file it points to is the one replaced.
Status writePrivateFile(const QString& path, const QByteArray& bytes, const DiskCalls& disk = {});
// The same atomic write for a file of the user's that the program edits: the new file takes
// `mode` (the permission bits the old one had) in place of 0600.
Status writeFileWithMode(const QString& path, const QByteArray& bytes, mode_t mode, const DiskCalls& disk = {});
// Reads a whole regular file. Anything else (a FIFO, a device, a folder) is refused without
// opening it for a blocking read. With maxBytes >= 0 a longer file is refused (EFBIG) without
// reading it all.
Result<QByteArray> readFile(const QString& path, qint64 maxBytes = -1);
// A file of the user's that is read to be edited: as readFile, with its permission bits, and a
// read that ends short of the size the file had when it was opened (it shrank meanwhile, or the
// file system holds less than it says) is an error (EIO) too, since writing back what was read
// would lose the rest.
struct WholeFile {
    QByteArray bytes;
    mode_t mode = 0;
};
Result<WholeFile> readWholeFile(const QString& path, qint64 maxBytes);
// Why something at `path` cannot be read (another user's file, no read permission, not a regular
// file); none when nothing is there or it reads. Writers that replace a whole file ask first and
// leave such a file as it is: what it holds may be all the user has.
std::optional<Error> unreadable(const QString& path);
// Moves a file; falls back to copy-then-delete when a rename is not possible (another file
// system). The source is removed only after the copy is complete.
Status moveFile(const QString& from, const QString& to);
// Dates a file (its modification time only, a link itself rather than its target); a file whose
// date cannot be set keeps its own, which callers accept.
void setModified(const QString& path, const timespec& when);
}
