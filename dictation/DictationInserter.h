#pragma once
// What the dictation controller asks of text delivery: put a text where the user was typing.
#include "platform/workspace/Workspace.h"

#include <QString>

#include <functional>
#include <optional>

class DictationInserter {
public:
    // How a delivery went, in the order delivery reports it.
    struct Result {
        enum How { insert, paste, keep };
        How how = keep;
        bool card = false;         // the text must stay on the held card
        bool clipboard = false;    // the pasteboard holds the text
        QString reason;
        bool noTarget = false;     // no input field, or no application to return to
        bool unconfirmed = false;  // pasted without a confirmed field
    };

    virtual ~DictationInserter() = default;
    // Main thread. Delivers to `app` (none: the application that has the focus); `done` is called
    // once on the main thread. Never fails outward and never loses the text.
    virtual void deliver(const QString& text, const std::optional<RunningApp>& app,
                         std::function<void(const Result&)> done) = 0;
    // Main thread. A recording was sent and its text will follow: delivery may read ahead what a
    // paste needs (the clipboard's snapshot), for the next deliver() alone. dropPrefetch() forgets
    // it when no text is coming after all.
    virtual void prefetch() {}
    virtual void dropPrefetch() {}
};
