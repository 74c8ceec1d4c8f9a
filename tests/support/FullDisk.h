#pragma once
// A full disk under a writer, two ways:
// - "tmpfs": a real file system of a few KB mounted for the test (needs root, as in CI) and filled
//   with a filler file, so every real write(2) runs out of space;
// - "injected": an ordinary folder, and Paths::DiskCalls that take `room` more bytes and then fail
//   with ENOSPC (a short write first, as a real full disk gives), available everywhere.
// Tests take the folder and the calls from here and hand both to the writer under test.
#include "platform/foundation/Paths.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/mount.h>
#include <unistd.h>

class FullDisk {
public:
    // The data rows of a full-disk test: a column "kind", one row per kind.
    static void addRows() {
        QTest::addColumn<QByteArray>("kind");
        QTest::newRow("tmpfs") << QByteArray("tmpfs");
        QTest::newRow("injected") << QByteArray("injected");
    }

    // `kind` is "tmpfs" or "injected". The folder is made when missing; a tmpfs is mounted over it.
    FullDisk(const QByteArray& kind, const QString& folder) : folder_(folder), tmpfs_(kind == "tmpfs") {
        QDir().mkpath(folder_);
        if (tmpfs_) {
            const QByteArray native = QFile::encodeName(folder_);
            if (::mount("tmpfs", native.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") != 0)
                whyNot_ = QStringLiteral("cannot mount a small tmpfs here (%1); needs root, as CI has")
                              .arg(QString::fromLocal8Bit(std::strerror(errno)));
            else
                mounted_ = true;
        }
    }
    ~FullDisk() {
        if (mounted_)
            ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    // Empty when the disk is usable; else why not (the test then skips its tmpfs row).
    const QString& whyNot() const { return whyNot_; }
    const QString& folder() const { return folder_; }

    Paths::DiskCalls calls() const {
        if (tmpfs_)
            return {};
        auto room = room_;
        Paths::DiskCalls c;
        c.write = [room](int fd, const char* data, size_t size) -> ssize_t {
            const qint64 left = room->load();
            if (left == 0) {
                errno = ENOSPC;
                return -1;
            }
            const size_t n = left < 0 ? size : std::min(size, size_t(left));
            const ssize_t done = ::write(fd, data, n);
            if (done > 0 && left > 0)
                room->fetch_sub(done);
            return done;
        };
        return c;
    }

    // From now on at most `bytes` more can be written (0: none). True when the disk is full.
    bool fill(qint64 bytes = 0) {
        if (!tmpfs_) {
            room_->store(bytes);
            return true;
        }
        const int fd = ::open(QFile::encodeName(filler()).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const QByteArray block(4096, 'f');
        for (;;) {
            const ssize_t n = ::write(fd, block.constData(), size_t(block.size()));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
        }
        const bool full = errno == ENOSPC;
        ::close(fd);
        return full;
    }
    // Space returns.
    void free() {
        if (tmpfs_)
            QFile::remove(filler());
        else
            room_->store(-1);
    }

private:
    QString filler() const { return folder_ + QStringLiteral("/filler"); }

    QString folder_;
    bool tmpfs_ = false;
    bool mounted_ = false;
    QString whyNot_;
    std::shared_ptr<std::atomic<qint64>> room_ = std::make_shared<std::atomic<qint64>>(-1);
};
