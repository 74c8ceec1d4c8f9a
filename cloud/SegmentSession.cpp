/*
 * Collects the samples of one recording, cuts them into segments while it runs, and encodes what
 * follows the last cut. feed puts samples into the inbox under lock_ and queues process on sq_.
 * There each full frame is judged for speech, a finished segment goes to the uploader, and a tail
 * file grows with the samples after the cut. The working state belongs to sq_, so the getters
 * reach it through sync and see the effect of all jobs queued before them.
 */
#include "cloud/SegmentSession.h"

#include "platform/foundation/Paths.h"
#include "platform/media/AacWriter.h"

#include <QDir>
#include <QUuid>

#include <algorithm>
#include <cmath>

SegmentSession::SegmentSession(bool enabled, QString script, std::shared_ptr<SegmentUploader> uploader)
    : enabled_(enabled), script_(std::move(script)), uploader_(std::move(uploader))
{
    // process never lets the recording grow past this size, so it is not reallocated and copied
    // while samples arrive.
    pcm_.reserve(kMaxSamples);
    pendingFrame_.reserve(kFrame);
    gateBuf_.reserve(kGateBlock);
}

// The sync also waits for process jobs queued earlier, which use this object.
SegmentSession::~SegmentSession()
{
    // A tail nobody took (the whole recording was sent, or the take was dropped) leaves no file.
    sq_.sync([this] { dropTailWriter(); });
}

namespace {
// An empty result means there is no private folder; callers then go without a file.
QString newTempM4a()
{
    const QString folder = Paths::privateTempFolder();
    if (folder.isEmpty())
        return {};
    return QDir(folder).filePath(QStringLiteral("seg-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                                 QStringLiteral(".m4a"));
}
}  // namespace

void SegmentSession::dropTailWriter()
{
    if (!tailWriter_)
        return;
    const QString path = tailWriter_->path();
    // The writer is released before its file is removed, so the file is no longer in use by it.
    tailWriter_.reset();
    removeFileQuietly(path);
}

// A cut lies in the past, so the new writer first catches up. With the default cutter settings, a
// first pause from frame 100 on is cut at frame 111, with the cut at 106; frames 106 to 111 are
// written at once.
void SegmentSession::restartTailWriter()
{
    dropTailWriter();
    const QString path = newTempM4a();
    if (path.isEmpty())
        return;
    auto writer = AacWriter::create(path, kSampleRate, 48000);
    if (!writer.ok()) {
        removeFileQuietly(path);
        return;  // the tail is encoded whole at the end instead
    }
    tailWriter_ = std::move(writer.value());
    tailFrom_ = std::size_t(lastCut_) * kFrame;
    tailWritten_ = tailFrom_;
    feedTailWriter();
}

void SegmentSession::feedTailWriter()
{
    if (!tailWriter_ || pcm_.size() <= tailWritten_)
        return;
    if (!tailWriter_->write(pcm_.data() + tailWritten_, qint64(pcm_.size() - tailWritten_)).ok()) {
        // Nothing is lost here: pcm_ still holds the samples, and tailFile encodes them from
        // there.
        dropTailWriter();
        return;
    }
    tailWritten_ = pcm_.size();
}

// The samples are copied before this returns, so the caller may reuse its buffer. One process job
// may take the samples of several calls; a later job then finds an empty inbox.
void SegmentSession::feed(const float* samples, qsizetype count)
{
    if (count < 1 || !samples)
        return;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (closed_)
            return;
        inbox_.insert(inbox_.end(), samples, samples + count);
    }
    sq_.async([this] { process(); });
}

// Only refuses new samples. Those already accepted are still processed, and flush waits for that.
void SegmentSession::close()
{
    std::lock_guard<std::mutex> g(lock_);
    closed_ = true;
}

void SegmentSession::flush()
{
    sq_.sync([this] { process(); });
}

// A constant level of 0.1 has a mean square of 0.01 and gives -20 dB. The floor of -160 dB keeps
// silence away from the logarithm of zero.
float SegmentSession::meanSquareDb(const float* samples, std::size_t count)
{
    if (count == 0)
        return -160.0f;
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += double(samples[i]) * double(samples[i]);
    const double ms = sum / double(count);
    if (ms > 1e-16)
        return std::max(-160.0f, float(10.0 * std::log10(ms)));
    return -160.0f;
}

// Maps level L against threshold T, both in dB. Above T the value rises from 0.35 to 0.9 over 30
// dB; at or below T it stays within 0 to 0.34. With T = -40, L = -25 gives 0.35 + 0.55 * 0.5 =
// 0.625, and L = -65 gives 0.34 * 25 / 50 = 0.17.
float SegmentSession::speechProbability(float L, float T)
{
    if (L > T) {
        const float d = (L - T) / 30.0f;
        return d < 1.0f ? 0.35f + 0.55f * d : 0.9f;
    }
    // A threshold near or below -90 would make the divisor tiny, zero or negative, so the level is
    // then used undivided.
    const float r = (T + 90.0f >= 1.0f) ? (L + 90.0f) / (T + 90.0f) : (L + 90.0f);
    if (r < 1.0f)
        return r < 0 ? 0.0f : 0.34f * r;
    return 0.34f;
}

void SegmentSession::process()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        // work_ was cleared at the end of the last run, so the swap leaves an empty inbox and
        // holds the lock only briefly.
        std::swap(work_, inbox_);  // both keep their capacity
    }
    for (float s : work_) {
        // Set by the first sample beyond the limit, so a recording of exactly kMaxSamples does not
        // count as stopped. The rest of the batch is discarded.
        if (pcm_.size() >= kMaxSamples) {
            stopped_ = true;
            break;
        }
        pcm_.push_back(s);
        pendingFrame_.push_back(s);
        gateBuf_.push_back(s);
        // The gate runs before the frame check, so a frame that fills on the same sample is judged
        // with the new threshold.
        if (gateBuf_.size() == std::size_t(kGateBlock)) {
            gate_.update(meanSquareDb(gateBuf_.data(), gateBuf_.size()));
            gateBuf_.clear();
        }
        if (pendingFrame_.size() == std::size_t(kFrame)) {
            processFrame();
            pendingFrame_.clear();
        }
    }
    work_.clear();
    feedTailWriter();
}

void SegmentSession::processFrame()
{
    const int index = frames_++;
    const float L = meanSquareDb(pendingFrame_.data(), pendingFrame_.size());
    // A loud background cannot lift the threshold above -32 dB: with a gate at -20, a frame at -25
    // dB still lies above T.
    const float T = std::min(gate_.threshold, -32.0f);
    const float p = speechProbability(L, T);
    if (p >= kSpeech)
        lastSpeechFrame_ = index;
    // Speech is tracked before this point, because the tails need lastSpeechFrame_ even when
    // cutting is off.
    if (!enabled_ || stopped_)
        return;
    // After the last permitted cut, all further samples stay in one tail.
    if (int(cutList_.size()) >= kMaxCuts)
        return;
    const int c = cutter_.feed(p < kSpeech, p);
    // Also covers -1, the cutter's answer for no cut.
    if (c <= lastCut_)
        return;
    const std::size_t start = std::size_t(lastCut_) * kFrame;
    lastCut_ = c;
    const std::size_t end = std::min(pcm_.size(), std::size_t(c) * kFrame);
    if (end <= start)
        return;
    cutList_.push_back(c);
    // Handed over here, on this queue and in cut order, before the next frame is judged: the
    // uploader counts the segment at once, so a finish that starts after this point waits for it
    // and the results come back in speech order.
    if (uploader_)
        uploader_->submit(std::vector<float>(pcm_.begin() + qsizetype(start), pcm_.begin() + qsizetype(end)));
    // The old tail file began at the previous cut and contains the segment just submitted, so a
    // new file replaces it.
    restartTailWriter();
}

// Copies the samples from fromSample to the end and pads a short tail with zeros up to kMinTail.
// The tail is silent when speech ended before it: with a cut at 106, last speech at frame 99 gives
// silent, at 120 not.
SegmentSession::TailSamples SegmentSession::padded(std::size_t fromSample, int firstFrame) const
{
    TailSamples t;
    const std::size_t from = std::min(fromSample, pcm_.size());
    t.samples.assign(pcm_.begin() + qsizetype(from), pcm_.end());
    if (t.samples.size() < std::size_t(kMinTail))
        t.samples.resize(kMinTail, 0.0f);
    t.silent = firstFrame >= lastSpeechFrame_;
    return t;
}

std::optional<SegmentSession::TailSamples> SegmentSession::lastTailLocked() const
{
    // Without a cut there is no separate tail; the recording is still one piece.
    if (lastCut_ <= 0)
        return std::nullopt;
    return padded(std::size_t(lastCut_) * kFrame, lastCut_);
}

std::optional<SegmentSession::TailSamples> SegmentSession::tailAfterLocked(int k) const
{
    if (k < 0 || int(cutList_.size()) < k)
        return std::nullopt;
    // k counts the segments to skip: with cuts 106 and 250, k = 0 gives the whole recording, 1
    // starts at frame 106 and 2 at 250.
    const int b = k == 0 ? 0 : cutList_[std::size_t(k - 1)];
    return padded(std::size_t(b) * kFrame, b);
}

std::optional<SegmentSession::TailSamples> SegmentSession::lastTailSamples()
{
    std::optional<TailSamples> t;
    sq_.sync([&] { t = lastTailLocked(); });
    return t;
}

std::optional<SegmentSession::TailSamples> SegmentSession::tailSamplesAfter(int k)
{
    std::optional<TailSamples> t;
    sq_.sync([&] { t = tailAfterLocked(k); });
    return t;
}

std::optional<SegmentSession::Tail> SegmentSession::encodeTail(const std::optional<TailSamples>& t)
{
    if (!t)
        return std::nullopt;
    const std::optional<QString> file = encode(t->samples);
    if (!file)
        return std::nullopt;
    return Tail{*file, t->silent};
}

std::optional<SegmentSession::Tail> SegmentSession::tailFile()
{
    std::optional<Tail> streamed;
    std::optional<TailSamples> whole;
    sq_.sync([&] {
        const std::optional<TailSamples> t = lastTailLocked();
        if (!t)
            return;
        // The streamed tail is the same samples unless it needed padding or its writer failed.
        const bool usable = tailWriter_ && tailFrom_ == std::size_t(lastCut_) * kFrame &&
                            pcm_.size() - tailFrom_ >= std::size_t(kMinTail);
        if (usable) {
            feedTailWriter();
            if (tailWriter_ && tailWriter_->finish().ok()) {
                // Releasing the writer without removing its file hands the file to the caller. A
                // second call finds no writer and encodes the samples anew.
                streamed = Tail{tailWriter_->path(), t->silent};
                tailWriter_.reset();
                return;
            }
            dropTailWriter();
        }
        dropTailWriter();
        whole = t;
    });
    // Encoding happens outside the sync, so the queue is not held up by it.
    return streamed ? streamed : encodeTail(whole);
}

// Works on a copy of the samples and leaves the streamed tail alone, so the recording can go on
// after a speculative try.
std::optional<SegmentSession::Tail> SegmentSession::speculativeTailFile(int k) { return encodeTail(tailSamplesAfter(k)); }

int SegmentSession::cutCount()
{
    int n = 0;
    sq_.sync([&] { n = int(cutList_.size()); });
    return n;
}

std::vector<double> SegmentSession::segmentLengths()
{
    std::vector<double> out;
    sq_.sync([&] {
        int prev = 0;
        for (int c : cutList_) {
            // Cuts are frame numbers, so each length is the distance to the previous cut: 106
            // frames of 512 samples at 16 kHz are 3.392 s.
            out.push_back(double(c - prev) * kFrame / double(kSampleRate));
            prev = c;
        }
    });
    return out;
}

std::vector<int> SegmentSession::cuts()
{
    std::vector<int> out;
    sq_.sync([&] { out = cutList_; });
    return out;
}

bool SegmentSession::stopped()
{
    bool s = false;
    sq_.sync([&] { s = stopped_; });
    return s;
}

int SegmentSession::frames()
{
    int n = 0;
    sq_.sync([&] { n = frames_; });
    return n;
}

int SegmentSession::lastSpeechFrame()
{
    int n = -1;
    sq_.sync([&] { n = lastSpeechFrame_; });
    return n;
}

// Includes the samples of an unfinished frame, which frames() does not count.
std::size_t SegmentSession::sampleCount()
{
    std::size_t n = 0;
    sq_.sync([&] { n = pcm_.size(); });
    return n;
}

std::optional<QString> SegmentSession::encode(const std::vector<float>& samples)
{
    if (samples.empty())
        return std::nullopt;
    const QString path = newTempM4a();
    if (path.isEmpty())
        return std::nullopt;
    auto writer = AacWriter::create(path, kSampleRate, 48000);
    if (!writer.ok()) {
        removeFileQuietly(path);
        return std::nullopt;
    }
    std::unique_ptr<AacWriter> w = std::move(writer.value());
    // The path is returned only after finish succeeded; the file then belongs to the caller. On
    // failure the partial file is removed here.
    if (!w->write(samples.data(), qint64(samples.size())).ok() || !w->finish().ok()) {
        w.reset();
        removeFileQuietly(path);
        return std::nullopt;
    }
    return path;
}
