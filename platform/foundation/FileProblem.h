#pragma once
// Why a file the program keeps for the user (the recent history, the settings, a queued
// recording's sidecar) cannot be saved or read: the three cases the user is told about in plain
// words, with the path that is at fault.
#include "platform/foundation/Result.h"

#include <QFileInfo>
#include <QString>

#include <cerrno>

struct FileProblem {
    enum class Kind {
        diskFull,    // no room on the disk (or the user's quota) that holds `path`
        unreadable,  // the file at `path` is there but cannot be read, so it is left as it is
        unwritable,  // the file at `path` cannot be written for another reason
    };
    Kind kind = Kind::unwritable;
    QString path;  // the folder on a full disk; the file otherwise
    Error error;   // what the system said, for the log

    bool operator==(const FileProblem& o) const { return kind == o.kind && path == o.path; }

    // A write of `file` that failed with `e`: a full disk names the file's folder.
    static FileProblem fromWrite(const Error& e, const QString& file) {
        const bool full =
            e.domain == ErrorDomain::posix && (e.code == ENOSPC || e.code == EDQUOT);
        if (full)
            return {Kind::diskFull, QFileInfo(file).absolutePath(), e};
        return {Kind::unwritable, file, e};
    }
    static FileProblem unreadableFile(const Error& e, const QString& file) { return {Kind::unreadable, file, e}; }
};
