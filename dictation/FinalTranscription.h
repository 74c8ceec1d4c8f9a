#pragma once
// The final transcription of a sent recording, by the quickest of three roads: the speculative
// request of the last pause when it answers within 2 s; else the tail after the last segment cut
// with the segment texts, once the segments are in (at most 4 s); else the whole recording.
// Runs on a worker task; reads only what it is given.
#include "cloud/CloudError.h"
#include "cloud/SegmentSession.h"
#include "cloud/Transcribe.h"
#include "dictation/FinTimes.h"
#include "dictation/PauseGuessJob.h"

#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

class CloudClient;
class Usage;

class FinalTranscription {
public:
    // The service calls, the waits and the clock; empty members take the real ones (the service
    // calls those of `cloud`; without a client nothing is sent).
    struct Requests {
        CloudClient* cloud = nullptr;
        Usage* usage = nullptr;                               // the status the commit refreshes
        using Transcribe = Cloud::TranscribeFn;
        Transcribe transcribe;                                // Cloud::transcribe
        std::function<void(const QString& receipt)> commit;   // Cloud::commit, then a status refresh
        Cloud::RetrySleep sleep;                              // sleepFor
        std::function<double()> now;                          // Clock::now
        std::function<void(const QString&)> log;              // MicLog::write
    };

    struct Inputs {
        QString file;                       // the recording, already in the queue folder
        QString script;
        std::optional<QString> outLang;
        std::shared_ptr<SegmentSession> session;
        std::shared_ptr<PauseGuessJob> speculativeJob;
        std::shared_ptr<FinTimes> times;
        std::optional<QString> recId;
        QString multiline;
        QString style = QStringLiteral("normal");  // the "style" setting at the finish
        std::optional<QString> terms;              // the vocabulary header for the script
        QString caption;
        bool localTextFlag = false;
        std::shared_ptr<TrLast> lastReply;         // receives the reply that settled the take
    };

    // Waits before attempts 2 and 3 of a whole-recording request (the resend uses them too), and
    // before attempt 2 of the tail.
    static constexpr std::array<double, 2> retryWaits = {1.0, 2.0};
    static constexpr std::array<double, 1> tailRetryWaits = {1.0};
    static constexpr double speculativeRaceSeconds = 2.0;
    static constexpr double segmentWaitSeconds = 4.0;

    enum CaptionKind { speculative = 0, tail = 1, whole = 2 };

    FinalTranscription();
    explicit FinalTranscription(Requests requests);

    // The text of the reply that settled the take, or the error of the last attempt (the
    // cancellation when `stop` was triggered).
    Cloud::Outcome<QString> run(const Inputs& in, std::stop_token stop) const;

    // The caption excerpt to send with a request of that kind, or none; logs the decision.
    std::optional<QString> captionForUpload(CaptionKind kind, bool flag, const QString& caption) const;
    // Whether a failed tail ends the take (only a cancellation does); logs the fallback otherwise.
    bool tailFailureIsFinal(const Cloud::ServiceError& e) const;

    const Requests& requests() const { return r_; }

private:
    Cloud::Outcome<QString> sendWhole(const Inputs& in, const QString& label, std::optional<int> waitMs,
                                  const std::optional<QString>& rid, std::stop_token stop) const;
    Cloud::Outcome<QString> attempts(int maxAttempts, const double* waits, const Inputs& in, const QString& rid,
                                     bool segmented, const std::optional<std::vector<SegResult>>& segs,
                                     bool tailSilent, const std::optional<QString>& local, const QString& file,
                                     const QString& label, std::stop_token stop) const;

    Requests r_;
};
