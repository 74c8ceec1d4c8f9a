/*
 * Appends one recording's samples to a CAF file while counting frames against a cap fixed at
 * creation. Both ways a write can fail end in the same stop path, which leaves no file and turns
 * later writes into no-ops.
 */
#include "audio/CafSide.h"

#include "platform/foundation/Paths.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <limits>

std::unique_ptr<CafSide> CafSide::create(const QString& path, Log log, double maxSeconds) {
    std::unique_ptr<CafSide> side(new CafSide);
    side->url_ = path;
    side->log_ = std::move(log);
    // 600 seconds gives 9,600,000 frames; a cap of 0 makes the first non-empty buffer stop the
    // backup.
    const double cap = maxSeconds * kRate;
    if (!(cap > 0)) side->maxFrames_ = 0;  // also NaN
    else if (cap >= double(std::numeric_limits<qint64>::max())) side->maxFrames_ = std::numeric_limits<qint64>::max();
    else side->maxFrames_ = qint64(cap);

    // Recordings are private: the folder is owner-only. A failure shows up as the create failing.
    (void)Paths::ensurePrivateDir(QFileInfo(path).absolutePath());
    auto file = CafWriter::create(path, kRate, 1);
    if (!file) {
        if (side->log_)
            side->log_(QStringLiteral("旁寫備份：建不出檔案（%1），這段不備份").arg(file.error().code));
        return nullptr;
    }
    side->file_ = std::move(file).value();
    return side;
}

void CafSide::write(const float* samples, qint64 frames) {
    if (stopped_ || !file_) return;
    // Comparing with the room left avoids overflowing a sum. With 15900 of 16000 frames used, 100
    // more fit, while 101 end the backup.
    if (frames > maxFrames_ - frames_) {
        stop(QStringLiteral("超過 %1 秒上限，停止旁寫並刪除").arg(qint64(double(maxFrames_) / kRate)));
        return;
    }
    Status s = file_->write(samples, frames);
    if (!s) {
        stop(QStringLiteral("寫入失敗（%1），停止旁寫並刪除").arg(s.error().code));
        return;
    }
    frames_ += frames;
}

void CafSide::stop(const QString& reason) {
    stopped_ = true;
    stopReason_ = reason;
    // The writer is released before its file is deleted.
    if (file_) (void)file_->close();
    file_.reset();
    QFile::remove(url_);
    if (log_) log_(QStringLiteral("旁寫備份：") + reason);
}

void CafSide::close() {
    if (file_) (void)file_->close();
    file_.reset();
}
