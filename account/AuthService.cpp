/*
 * Binds the service's functions to the client and usage by reference, so that each call reads
 * their present values, not those at creation.
 */
#include "account/AuthService.h"

#include "cloud/CloudClient.h"
#include "cloud/Usage.h"

AuthService AuthService::cloud(CloudClient& client, Usage& usage) {
    AuthService s;
    s.apiBase = [&client] { return client.apiBase(); };
    s.deviceId = [&client] { return client.deviceId(); };
    s.session = &client.session();
    s.refreshStatus = [&client, &usage](std::stop_token st) { (void)Cloud::refreshUsage(client, usage, st); };
    s.status = [&usage] { return usage.raw(); };
    return s;
}
