/*
 * Serves one process-wide workspace: a pointer installed through setShared wins, otherwise a
 * system one is built on first need.
 */
#include "platform/workspace/Workspace.h"

#include <atomic>

namespace {
std::atomic<Workspace*> installed{nullptr};
}

Workspace& Workspace::shared() {
    if (Workspace* w = installed.load())
        return *w;
    static const std::unique_ptr<Workspace> system = makeSystemWorkspace();
    return *system;
}

void Workspace::setShared(Workspace* workspace) { installed.store(workspace); }
