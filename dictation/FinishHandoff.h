#pragma once
// Where a sent recording's outcome goes: the text (or the error) of the final transcription,
// applied on the main thread by the result hand-off, which delivers the text or shows the resend
// card and then releases the recording's claim in the queue.
#include "cloud/CloudError.h"

#include <QString>

#include <optional>

class FinishHandoff {
public:
    struct Run {
        QString file;                   // the recording in the queue folder (claimed while this runs)
        std::optional<QString> recId;   // its take id, which names its crash backup
        std::optional<QString> outLang;  // the recording's output language
        Cloud::Outcome<QString> outcome;  // the text, or why there is none
    };

    virtual ~FinishHandoff() = default;
    // Main thread, once per sent recording, after the final transcription ended.
    virtual void runFinish(const Run& run) = 0;
};
