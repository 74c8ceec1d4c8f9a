#pragma once
// Whether a compositing manager owns the X screen (the _NET_WM_CM_S<n> selection has an owner).
// Without one, the transparent parts of a window are drawn black, so shaped windows cut
// themselves to their visible body instead. Keeps its own connection to the X server.
#include <memory>

class Compositor {
public:
    Compositor();
    ~Compositor();
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    // True also where there is no X server to ask (nothing to shape for there).
    bool active() const;
    bool connected() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};
