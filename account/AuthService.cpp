#include "account/AuthService.h"

#include "cloud/Cloud.h"
#include "cloud/Usage.h"

AuthService AuthService::cloud() {
    AuthService s;
    s.apiBase = [] { return Cloud::apiBase(); };
    s.deviceId = [] { return Cloud::deviceId(); };
    s.session = &Cloud::session();
    s.refreshStatus = [](std::stop_token st) { Cloud::refreshUsage(st); };
    s.status = [] { return Usage::shared().raw(); };
    return s;
}
