#pragma once
// A diagnostic-report send that waits until the test answers it (or the send is stopped).
#include "logic/DiagSendResult.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>

struct SendGate {
    std::mutex m;
    std::condition_variable cv;
    std::optional<DiagSendResult> answer;
    int calls = 0;
    DiagSendResult wait(std::stop_token stop) {
        std::unique_lock<std::mutex> g(m);
        ++calls;
        cv.wait(g, [&] { return answer.has_value() || stop.stop_requested(); });
        const DiagSendResult r = answer.value_or(DiagSendResult::failed(DiagFail::network));
        answer.reset();
        return r;
    }
    void release(DiagSendResult r) {
        std::lock_guard<std::mutex> g(m);
        answer = r;
        cv.notify_all();
    }
};
