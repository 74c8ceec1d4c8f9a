#pragma once
// The pasteboard's snapshot read ahead on a worker while a text is still on its way, so that its
// paste need not wait for the owner of a large clipboard. Read only when the text will likely be
// pasted: the user's clipboard (images included, which their owner encodes for every read) is not
// touched for a text that goes in another way. The paste takes it only when nothing has written
// the pasteboard since the read began; otherwise it reads afresh. The copy lives only in memory,
// until it is taken or dropped.
#include "platform/foundation/Dispatch.h"
#include "platform/pasteboard/Pasteboard.h"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class SnapshotPrefetch {
public:
    // On a worker: asks `wanted` (none: yes) whether a paste is likely, and only then starts
    // watching the pasteboard and reads its snapshot within `limit` seconds. The pasteboard, and
    // whatever `wanted` uses, must outlive this object; `wanted` should end soon once its stop
    // token is set.
    SnapshotPrefetch(Pasteboard& pasteboard, double limit, std::function<bool(std::stop_token)> wanted = {});
    // Stops the read and waits for it (a moment: the read looks at its stop token often).
    ~SnapshotPrefetch();
    SnapshotPrefetch(const SnapshotPrefetch&) = delete;
    SnapshotPrefetch& operator=(const SnapshotPrefetch&) = delete;

    // Any thread. Waits for a read still running (unless `st` stops the wait). The copy, when the
    // read came to its end and the pasteboard is unchanged since it began; none when the read
    // failed, was cut short or was dropped, when the pasteboard changed, or when it was taken.
    std::optional<PasteboardCopy> take(std::stop_token st);
    // Any thread. Stops the read and forgets the copy at once.
    void drop();
    // Any thread. Whether the read ahead was wanted; none while that is still being decided.
    std::optional<bool> wanted() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::shared_ptr<Task> task_;
};
