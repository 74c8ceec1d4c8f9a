/*
 * Returns the scripted microphone state and completes a request before returning.
 */
#include "platform/permissions/FakePermissionReader.h"

MicState FakePermissionReader::microphone() {
    ++micReads;
    return mic.load();
}

void FakePermissionReader::requestMicrophone(std::function<void()> done) {
    ++micRequests;
    if (done)
        done();
}
