#pragma once
// The speculative request made at one pause (a guess at the final text): the whole take so far (finished segments as texts,
// the rest as audio), sent before the user has stopped so the final text may already be there.
#include "cloud/Tr.h"
#include "platform/foundation/Dispatch.h"

#include <QString>

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

struct PauseGuessJob {
    using Value = std::optional<std::pair<QString, QString>>;  // (text, receipt)

    double voiceAt = 0;  // the last voice of the pause it was made for (main thread)
    std::shared_ptr<Task> task;
    std::shared_future<Value> value;  // set exactly once when the task ends

    void setResp(std::optional<Tr::Response> r) {
        std::lock_guard g(m);
        resp_ = std::move(r);
    }
    std::optional<Tr::Response> resp() const {
        std::lock_guard g(m);
        return resp_;
    }
    void cancel() {
        if (task)
            task->cancel();
    }

private:
    mutable std::mutex m;
    std::optional<Tr::Response> resp_;
};
