#pragma once
// The network path monitor: tells which kind of network the machine uses now.
// Kinds: "wifi", "cell", "other" (wired, or the medium is not known), "none" (no usable path).
#include <QString>

#include <functional>

namespace Network {

using PathHandler = std::function<void(const QString& kind)>;

class PathMonitor {
public:
    virtual ~PathMonitor() = default;
    // Starts watching; the handler gets the current kind soon after and every change later, on
    // the main thread. Call once.
    virtual void start(PathHandler handler) = 0;
};

// The kind for a reachability and transport medium pair, as QNetworkInformation reports them
// (its enum values as integers, so that callers need not include QtNetwork).
QString kindFor(int reachability, int transportMedium);

// QNetworkInformation (glib or NetworkManager backend).
class SystemPathMonitor : public PathMonitor {
public:
    void start(PathHandler handler) override;
};

}  // namespace Network
