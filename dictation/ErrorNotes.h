#pragma once
// Small stateless helpers of the dictation controller: the note a failed transcription leaves on
// the resend card, the application that was in front when a dictation started, on-by-default
// settings and the service's segmenting switch.
#include "cloud/CloudError.h"
#include "platform/workspace/Workspace.h"

#include <QString>
#include <QVariantMap>

#include <optional>

class Defaults;

namespace ErrorNotes {

// The resend card's note for the error of a failed final transcription; empty for an error that
// is not one of the service client's own (a cancellation, a file error, ...). Any thread.
QString cloudErrorText(const Cloud::ServiceError& error);

// The application in front, unless it is this program itself (then none: the text would have
// nowhere to go). Main thread.
std::optional<RunningApp> frontmostOtherApp(Workspace& workspace);

// A stored Bool under key, or true when the key is absent or holds another type. Any thread.
bool defaultsBool(const QString& key, const Defaults& defaults);

// Whether the service switched segmented transcription on: "seg_asr" of the last status record
// is a Boolean true. Main thread.
bool segAsrEnabled(const QVariantMap& raw);

}  // namespace ErrorNotes
