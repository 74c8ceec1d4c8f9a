#pragma once
// The crash backup of one recording: every converted 16 kHz mono buffer is also appended to an
// uncompressed CAF file (16-bit PCM) with a length cap. A backup that passes the cap or fails to
// write deletes itself and ignores later buffers; a normal end closes it and leaves it on disk
// for the dictation to discard.
//
// Not thread-safe: created on the recorder queue before the engine starts, then used only on the
// capture core's write queue.
#include "platform/media/Caf.h"

#include <QString>
#include <functional>
#include <memory>

class CafSide {
public:
    static constexpr double kRate = 16000;
    using Log = std::function<void(const QString&)>;

    // None when the file cannot be created (logged when `log` is set).
    static std::unique_ptr<CafSide> create(const QString& path, Log log, double maxSeconds);

    void write(const float* samples, qint64 frames);
    // Releases the file; it stays on disk and `stopped` stays false.
    void close();

    const QString& path() const { return url_; }
    qint64 frames() const { return frames_; }
    qint64 maxFrames() const { return maxFrames_; }
    bool stopped() const { return stopped_; }
    const QString& stopReason() const { return stopReason_; }
    bool isOpen() const { return file_ != nullptr; }

private:
    CafSide() = default;
    void stop(const QString& reason);

    QString url_;
    std::unique_ptr<CafWriter> file_;
    qint64 frames_ = 0;
    qint64 maxFrames_ = 0;
    Log log_;
    bool stopped_ = false;
    QString stopReason_;
};
