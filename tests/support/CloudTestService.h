#pragma once
// The cloud side of a test: the stand-in service on a free local port as the service address, a
// keychain in memory (so the device id never touches the desktop's secret store), a scripted
// network path monitor in place of the system's, and "/trace" answered. One per test class; it
// puts back what it replaced when it goes.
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

    // Points requests at the stand-in again (a test that tried another address).
    void useServer();
    // Before each case: no queued replies, no recorded requests, no timing records.
    void reset();
    // Resolves the device id now, so its log line comes before the lines a case looks at.
    void resolveDeviceId();

private:
    FakeKeychain keychain_;
    FakePathMonitor monitor_;
    std::unique_ptr<StandIn::Server> server_;
};
