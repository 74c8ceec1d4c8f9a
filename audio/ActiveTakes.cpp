/*
 * Guards one process-wide set of ids with a single mutex, taken by each function for its whole
 * call.
 */
#include "audio/ActiveTakes.h"

#include <mutex>

namespace {
std::mutex activeTakesLock;
// Built on first use; callers must already hold activeTakesLock.
QSet<QString>& activeTakes() {
    static QSet<QString> set;
    return set;
}
}

namespace ActiveTakes {
void insert(const QString& id) {
    std::lock_guard<std::mutex> g(activeTakesLock);
    activeTakes().insert(id);
}
void remove(const QString& id) {
    std::lock_guard<std::mutex> g(activeTakesLock);
    activeTakes().remove(id);
}
bool contains(const QString& id) {
    std::lock_guard<std::mutex> g(activeTakesLock);
    return activeTakes().contains(id);
}
QSet<QString> snapshot() {
    std::lock_guard<std::mutex> g(activeTakesLock);
    // The copy is made before the lock is released.
    return activeTakes();
}
}
