#define SHUOJIAN_AV_LIBRARY_IMPL
#include "platform/media/AvLibrary.h"

#include "platform/foundation/Dispatch.h"
#include "platform/media/AvHold.h"
#include "platform/media/MediaError.h"

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace {
std::string soname(const char* lib, int major) { return "lib" + std::string(lib) + ".so." + std::to_string(major); }

// The open libraries and their holds. Made once and never destroyed: a hold may still be let go
// while static objects are torn down at exit.
struct Libraries {
    std::mutex m;
    std::condition_variable_any cv;
    std::array<void*, 4> handles{};
    AvLibrary table;
    int holds = 0;
    std::atomic<const AvLibrary*> current{nullptr};
    double closeDelay = AvHold::kCloseDelay;
    // When the libraries close unless a hold comes first; set while none is held.
    std::optional<std::chrono::steady_clock::time_point> closeAt;
    bool closerRunning = false;

    // Under m.
    bool load() {
        // Later libraries need the earlier ones: in this order they resolve against each other.
        const std::array<std::string, 4> names = {soname("avutil", LIBAVUTIL_VERSION_MAJOR),
                                                  soname("swresample", LIBSWRESAMPLE_VERSION_MAJOR),
                                                  soname("avcodec", LIBAVCODEC_VERSION_MAJOR),
                                                  soname("avformat", LIBAVFORMAT_VERSION_MAJOR)};
        for (size_t i = 0; i < names.size(); ++i) {
            handles[i] = dlopen(names[i].c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!handles[i]) {
                unload();
                return false;
            }
        }
        bool complete = true;
        auto find = [&](const char* name) -> void* {
            for (void* h : handles)
                if (void* f = dlsym(h, name))
                    return f;
            complete = false;
            return nullptr;
        };
#define SHUOJIAN_AV_FIND(name) table.name = reinterpret_cast<decltype(table.name)>(find(#name));
        SHUOJIAN_AV_FUNCTIONS(SHUOJIAN_AV_FIND)
#undef SHUOJIAN_AV_FIND
        if (!complete) {
            unload();
            return false;
        }
        // Damaged input is reported through results, not on the console.
        table.av_log_set_level(AV_LOG_FATAL);
        current.store(&table, std::memory_order_release);
        return true;
    }

    // Under m, with no hold left.
    void unload() {
        current.store(nullptr, std::memory_order_release);
        table = AvLibrary{};
        for (auto it = handles.rbegin(); it != handles.rend(); ++it) {
            if (*it)
                dlclose(*it);
            *it = nullptr;
        }
    }

    // A task of the shared pool, started when the last hold goes: closes the libraries once no
    // hold has come for the delay, and ends when one comes. The program drains the pool before
    // it exits, which stops the wait and joins the thread, so no thread is left inside dlclose
    // while the process ends; the libraries stay open then, the process ending anyway.
    void closer(std::stop_token st) {
        std::unique_lock lk(m);
        while (closeAt && !st.stop_requested()) {
            const auto at = *closeAt;
            if (waitForChange(lk, st, at))
                continue;  // a hold came (the loop ends), or the delay was started anew
            if (st.stop_requested())
                break;
            closeAt.reset();
            if (holds == 0 && current.load(std::memory_order_relaxed))
                unload();
        }
        closerRunning = false;
    }

    // Out of line: inlined into the closer's loop, g++ 12 takes the stop token's copy in the wait
    // for a use after free.
    [[gnu::noinline]] bool waitForChange(std::unique_lock<std::mutex>& lk, std::stop_token st,
                                         std::chrono::steady_clock::time_point at) {
        return cv.wait_until(lk, st, at, [this, at] { return closeAt != at; });
    }
};

Libraries& libraries() {
    static Libraries* const l = new Libraries;
    return *l;
}
}  // namespace

const AvLibrary& AvLibrary::get() { return *libraries().current.load(std::memory_order_acquire); }

AvHold::AvHold() {
    Libraries& l = libraries();
    std::lock_guard lk(l.m);
    l.closeAt.reset();
    if (!l.current.load(std::memory_order_relaxed) && !l.load())
        return;
    ++l.holds;
    ok_ = true;
}

AvHold::~AvHold() {
    if (!ok_)
        return;
    Libraries& l = libraries();
    std::lock_guard lk(l.m);
    if (--l.holds > 0)
        return;
    l.closeAt = std::chrono::steady_clock::now() +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(l.closeDelay));
    if (!l.closerRunning) {
        l.closerRunning = true;
        Task::run([&l](std::stop_token st) { l.closer(st); });
    }
    l.cv.notify_all();
}

Status AvHold::status() const {
    if (ok_)
        return {};
    return MediaError::make(MediaError::LibraryMissing, QStringLiteral("FFmpeg libraries could not be loaded"));
}

bool AvHold::loaded() {
    Libraries& l = libraries();
    std::lock_guard lk(l.m);
    return l.current.load(std::memory_order_relaxed) != nullptr;
}

void AvHold::setCloseDelay(double seconds) {
    Libraries& l = libraries();
    std::lock_guard lk(l.m);
    l.closeDelay = seconds;
}
