#include "tests/support/CloudTestService.h"

#include "cloud/Cloud.h"
#include "cloud/NetProbe.h"

#include <QtGlobal>

CloudTestService::CloudTestService() : server_(std::make_unique<StandIn::Server>()) {
    Keychain::setShared(&keychain_);
    NetProbe::setPathMonitorForTesting(&monitor_);
    server_->setDefault("/trace", StandIn::Reply::json(200, "{}"));
    useServer();
}

CloudTestService::~CloudTestService() {
    server_.reset();
    NetProbe::setPathMonitorForTesting(nullptr);
    Keychain::setShared(nullptr);
}

void CloudTestService::useServer() { qputenv("SHUOJIAN_API_BASE", server_->baseUrl().toUtf8()); }

void CloudTestService::reset() {
    useServer();
    server_->clearQueues();
    server_->clearRequests();
    NetProbe::clearAll();
    NetProbe::syncForTesting();
}

void CloudTestService::resolveDeviceId() { (void)Cloud::deviceId(); }
