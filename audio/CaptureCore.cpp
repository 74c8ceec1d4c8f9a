#include "audio/CaptureCore.h"

#include <cmath>

CaptureCore::CaptureCore() : wq_(QStringLiteral("rec.write")) {}

CaptureCore::~CaptureCore() {
    // An abandoned core still leaves every queued write done before the writers go away.
    wq_.sync([] {});
}

Result<std::shared_ptr<CaptureCore>> CaptureCore::create(const QString& takePath, const std::optional<QString>& backupPath,
                                                         CafSide::Log log, double maxBackupSeconds) {
    auto file = AacWriter::create(takePath, kTargetRate, kTakeBitRate);
    if (!file) return file.error();
    std::shared_ptr<CaptureCore> core(new CaptureCore);
    core->url_ = takePath;
    core->file_ = std::move(file).value();
    if (backupPath) core->caf_ = CafSide::create(*backupPath, std::move(log), maxBackupSeconds);
    return core;
}

bool CaptureCore::prepare(AudioFormat format) {
    std::lock_guard<std::mutex> g(lock_);
    auto conv = Resampler::create(format.sampleRate, format.channels, kTargetRate);
    conv_ = conv ? std::move(conv).value() : nullptr;
    inRate_ = format.sampleRate;
    inCh_ = format.channels;
    return conv_ != nullptr;
}

void CaptureCore::attach(std::shared_ptr<SpeechAudioRequest> request) {
    std::lock_guard<std::mutex> g(lock_);
    req_ = std::move(request);
    if (req_)
        for (const auto& b : preroll_) req_->append(b);
    preroll_.clear();
}

void CaptureCore::addSink(SampleSink sink) {
    std::lock_guard<std::mutex> g(lock_);
    sinks_.push_back(std::move(sink));
}

void CaptureCore::ingest(const AudioBuffer& buffer) {
    bool first = false;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (closed_) return;
        const AudioFormat& f = buffer.format;
        // NaN compares unequal, so a NaN rate always asks for a rebuild (and is then refused).
        if (!conv_ || f.sampleRate != inRate_ || f.channels != inCh_) {
            if (!(f.sampleRate > 0) || f.channels <= 0) return;
            auto conv = Resampler::create(f.sampleRate, f.channels, kTargetRate);
            if (!conv) return;
            conv_ = std::move(conv).value();
            inRate_ = f.sampleRate;
            inCh_ = f.channels;
            ++fmtRebuilds_;
        }
        // Device buffers are small; an absurd length is treated like an unallocatable output.
        // Such a dropped buffer does not count as the first one, so the first-buffer callback
        // still comes with the next buffer that does get through.
        if (buffer.frames < 0 || (buffer.frames > 0 && !buffer.samples) || buffer.frames > (qint64(1) << 28)) return;
        first = !gotFirst_;
        gotFirst_ = true;

        auto out = std::make_shared<std::vector<float>>();
        out->reserve(size_t(conv_->capacityFor(buffer.frames)));
        conv_->convert(buffer.samples, buffer.frames, *out);
        const qint64 n = qint64(out->size());
        if (n > 0) {
            const float* p = out->data();
            meter_.push(p, n);
            frames_ += n;
            ConvertedBuffer shared = out;
            wq_.async([this, shared] {
                // A failed write ends the writer, and its finish then reports the failure.
                if (file_) (void)file_->write(shared->data(), qint64(shared->size()));
                if (caf_) caf_->write(shared->data(), qint64(shared->size()));
            });
            for (const auto& sink : sinks_) sink(p, n);
            if (req_) req_->append(shared);
            else if (int(preroll_.size()) < kPrerollMax) preroll_.push_back(shared);
        }
    }
    if (first && onFirst_) onFirst_();
}

void CaptureCore::close() {
    {
        std::lock_guard<std::mutex> g(lock_);
        closed_ = true;
        req_.reset();
        preroll_.clear();
        // No buffer is taken any more: what only the recording needed goes now, not with the
        // recorder (which the controller keeps until the next one): the converter (FFmpeg) and
        // the sinks with what they hold (the segment session and its samples).
        conv_.reset();
        sinks_.clear();
    }
    wq_.sync([this] {
        if (file_) {
            const Status done = file_->finish();
            file_.reset();
            std::lock_guard<std::mutex> g(lock_);
            finished_ = done;
        }
        if (caf_) caf_->close();
    });
}

std::optional<Status> CaptureCore::finished() const {
    std::lock_guard<std::mutex> g(lock_);
    return finished_;
}

qint64 CaptureCore::frames() const {
    std::lock_guard<std::mutex> g(lock_);
    return frames_;
}

float CaptureCore::levelDb() const {
    std::lock_guard<std::mutex> g(lock_);
    return meter_.levelDb();
}

int CaptureCore::fmtRebuilds() const {
    std::lock_guard<std::mutex> g(lock_);
    return fmtRebuilds_;
}

bool CaptureCore::isClosed() const {
    std::lock_guard<std::mutex> g(lock_);
    return closed_;
}

int CaptureCore::prerollCount() const {
    std::lock_guard<std::mutex> g(lock_);
    return int(preroll_.size());
}
