#pragma once
// One attempt at turning one audio file into text through /transcribe, and the speculative
// request sent at a longer pause.
#include "cloud/CloudError.h"
#include "cloud/SegmentUploader.h"
#include "cloud/Tr.h"

#include <QString>

#include <optional>
#include <stop_token>
#include <vector>

namespace Cloud {

struct TranscribeResult {
    QString text;
    std::optional<QString> receipt;      // the reply's "spec" string; confirms a speculative result
    std::optional<Tr::Response> reply;   // only when outLang was given and the reply has translation fields
};

// One attempt, arguments in the order of the request's description: attempt (1…3), the previous
// attempt's error text, the multiline value, the script code, the output language, the recording
// (or speculative request) id, whether this is the tail of a segmented recording, the segments'
// results, whether the tail holds no speech, whether the request is speculative, the local caption
// excerpt, the m4a file, whether this is the first request of a recording just stopped (it takes
// the stop-time snapshot), and the label shown in the log line.
// Fails with http(status), badReply, segmentsRetry (409), or the transport error unchanged.
Outcome<TranscribeResult> transcribe(int attempt, const std::optional<QString>& prevErr, const QString& multiline,
                                     const QString& script, const std::optional<QString>& outLang,
                                     const QString& recId, bool segmented,
                                     const std::optional<std::vector<SegResult>>& segs, bool tailSilent, bool speculative,
                                     const std::optional<QString>& local, const QString& file, bool fresh,
                                     const QString& label, std::stop_token stop = {});

// The speculative request: one attempt, nothing on any failure or when the reply carries no
// receipt.
std::optional<TranscribeResult> transcribeSpeculative(const QString& file, const QString& script,
                                                      const std::optional<QString>& outLang,
                                                      const std::optional<std::vector<SegResult>>& segs, bool tailSilent,
                                                      const QString& multiline, const std::optional<QString>& local,
                                                      std::stop_token stop = {});

// The label of a speculative request: "/transcribe（先算）", plus "（尾巴＋n段）" with segments.
QString speculativeLabel(int segmentCount);

}  // namespace Cloud
