#pragma once
// One attempt at turning one audio file into text through /transcribe, and the speculative
// request sent at a longer pause.
#include "cloud/CloudError.h"
#include "cloud/SegmentUploader.h"
#include "cloud/Tr.h"

#include <QString>

class CloudClient;
class Defaults;

#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

namespace Cloud {

struct TranscribeResult {
    QString text;
    std::optional<QString> receipt;      // the reply's "spec" string; confirms a speculative result
    std::optional<Tr::Response> reply;   // only when outLang was given and the reply has translation fields
};

// Everything one /transcribe attempt sends. The caller builds it; the request reads no setting.
struct TranscribeRequest {
    int attempt = 1;                         // 1…3
    std::optional<QString> prevErr;          // the previous attempt's error text
    QString multiline = QStringLiteral("0");
    QString style = QStringLiteral("normal");  // the "style" setting
    QString script;
    std::optional<QString> outLang;
    std::optional<QString> terms;            // the vocabulary header for the script, when there is one
    QString recId;                           // the recording's (or the speculative request's) id
    bool segmented = false;                  // the tail of a segmented recording
    std::optional<std::vector<SegResult>> segs;
    bool tailSilent = false;                 // the tail holds no speech
    bool speculative = false;
    std::optional<QString> local;            // the local caption excerpt
    QString file;                            // the m4a file
    bool fresh = false;                      // first request of a recording just stopped: takes the stop snapshot
    QString label = QStringLiteral("/transcribe");  // shown in the log line
    // Receives the reply kept for the output language (or none) when a request that is not
    // speculative succeeds; none: nowhere. Used during the call only.
    TrLast* lastReply = nullptr;

    // The "style" setting and the vocabulary header for `script` as they are now in `settings`.
    static QString currentStyle(const Defaults& settings);
    static std::optional<QString> currentTerms(const Defaults& settings, const QString& script);
};

// The shape of transcribe(), for callers that take the request as a collaborator.
using TranscribeFn = std::function<Outcome<TranscribeResult>(const TranscribeRequest&, std::stop_token stop)>;

// One attempt. Fails with http(status), badReply, segmentsRetry (409), or the transport error
// unchanged.
Outcome<TranscribeResult> transcribe(CloudClient& client, const TranscribeRequest& request, std::stop_token stop = {});

// The speculative request: one attempt of `request` with a fresh short id, the speculative flag
// and label; nothing on any failure or when the reply carries no receipt.
std::optional<TranscribeResult> transcribeSpeculative(CloudClient& client, TranscribeRequest request,
                                                     std::stop_token stop = {});

// The label of a speculative request: "/transcribe（先算）", plus "（尾巴＋n段）" with segments.
QString speculativeLabel(int segmentCount);

}  // namespace Cloud
