#pragma once
// The cloud side of a test: the stand-in service on a free local port, and a service client made
// against it with a keychain in memory (so the device id never touches the desktop's secret
// store), a scripted network path monitor in place of the system's, and "/trace" answered. One
// per test class.
#include "cloud/CloudClient.h"
#include "platform/foundation/Defaults.h"
#include "platform/keychain/FakeKeychain.h"
#include "platform/network/FakePathMonitor.h"
#include "tools/standin/StandIn.h"

#include <memory>

class CloudTestService {
public:
    CloudTestService();
    ~CloudTestService();
    CloudTestService(const CloudTestService&) = delete;
    CloudTestService& operator=(const CloudTestService&) = delete;

    StandIn::Server& server() { return *server_; }
    FakeKeychain& keychain() { return keychain_; }
    FakePathMonitor& monitor() { return monitor_; }
    // The client of the stand-in.
    CloudClient& client() { return *client_; }
    // Another client with the same keychain and monitor, against `base` (a test that tries an
    // address where nobody listens). Its timing records go into the same file (written by the
    // time it is gone); its device id is not logged.
    std::unique_ptr<CloudClient> clientAt(const QString& base);

    // Before each case: no queued replies, no recorded requests, no timing records.
    void reset();
    // Takes the stand-in away: nobody listens on its port until restartServer() brings it back
    // there, "/trace" answered again (false when the port could not be had again).
    void stopServer() { server_.reset(); }
    bool restartServer();
    // Resolves the device id now, so its log line comes before the lines a case looks at.
    void resolveDeviceId();

private:
    std::unique_ptr<CloudClient> make(const QString& base, std::function<void(const QString&)> log);

    Defaults settings_;  // the device id's backup copy, in a file of its own
    FakeKeychain keychain_;
    FakePathMonitor monitor_;
    std::unique_ptr<StandIn::Server> server_;
    int port_ = 0;
    std::unique_ptr<CloudClient> client_;
};
