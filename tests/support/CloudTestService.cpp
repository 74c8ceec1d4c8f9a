/*
 * Runs a local server and builds clients whose settings, keychain and monitor pointers all lead
 * into this object, so a client from clientAt() must be gone before it. The port taken in the
 * constructor is kept for restarts, which leaves the main client's base address valid.
 */
#include "tests/support/CloudTestService.h"

#include "common/MicLog.h"
#include "tests/support/TestSupport.h"

CloudTestService::CloudTestService()
    : settings_(TestSupport::sandboxRoot() + QStringLiteral("/cloud-test-settings.json")), server_(std::make_unique<StandIn::Server>()) {
    server_->setDefault("/trace", StandIn::Reply::json(200, "{}"));
    port_ = server_->port();
    client_ = make(server_->baseUrl(), &MicLog::write);
}

CloudTestService::~CloudTestService() {
    // Client first, so that it never outlives the server it talks to.
    client_.reset();
    server_.reset();
}

std::unique_ptr<CloudClient> CloudTestService::clientAt(const QString& base) { return make(base, {}); }

std::unique_ptr<CloudClient> CloudTestService::make(const QString& base, std::function<void(const QString&)> log) {
    CloudClient::Config c;
    c.apiBase = base;
    c.keychain = &keychain_;
    c.defaults = &settings_;
    c.monitor = &monitor_;
    c.timingFile = NetTiming::defaultFile();
    c.log = std::move(log);
    return std::make_unique<CloudClient>(std::move(c));
}

void CloudTestService::reset() {
    server_->clearQueues();
    server_->clearRequests();
    client_->timing().clearAll();
    client_->timing().sync();
}

bool CloudTestService::restartServer() {
    // The new server is built before the old one is released, so call stopServer() first to free
    // the port.
    server_ = std::make_unique<StandIn::Server>(port_);
    server_->setDefault("/trace", StandIn::Reply::json(200, "{}"));
    return server_->isListening();
}

void CloudTestService::resolveDeviceId() { (void)client_->deviceId(); }
