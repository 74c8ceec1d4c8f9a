#pragma once
#include "platform/foundation/Result.h"

#include <QByteArray>
#include <QString>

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
// Atomic write of a private file (0600): a temporary file in the same folder, then a rename.
Status writePrivateFile(const QString& path, const QByteArray& bytes);
// Reads a whole file.
Result<QByteArray> readFile(const QString& path);
// Moves a file; falls back to copy-then-delete when a rename is not possible (another file
// system). The source is removed only after the copy is complete.
Status moveFile(const QString& from, const QString& to);
}
