#pragma once
// Scripted grants for tests; counts the reads and records the requests.
#include "platform/permissions/PermissionReader.h"

#include <atomic>
#include <mutex>

class FakePermissionReader : public PermissionReader {
public:
    MicState microphone() override;
    bool inputMonitoring() override { return listen.load() && keyboard.load(); }
    Listen listenState() override { return !keyboard.load() ? Listen::noKeyboard : listen.load() ? Listen::granted : Listen::refused; }
    QString inputMonitoringCommand() override { return listenCommand; }
    bool accessibility() override { return ax.load(); }
    bool systemDictation() override { return dictation.load(); }
    bool speechRecognition() override { return speech.load(); }

    void requestMicrophone(std::function<void()> done) override;
    void requestInputMonitoring() override { ++listenRequests; }
    void promptAccessibility() override { ++axPrompts; }

    std::atomic<MicState> mic{MicState::authorized};
    std::atomic<bool> listen{true};
    std::atomic<bool> keyboard{true};  // false: no keyboard to listen to (input monitoring reads off)
    std::atomic<bool> ax{true};
    std::atomic<bool> dictation{false};
    std::atomic<bool> speech{false};
    QString listenCommand;  // set before use: input monitoring is a group (a Wayland session)

    std::atomic<int> micReads{0};
    std::atomic<int> micRequests{0};
    std::atomic<int> listenRequests{0};
    std::atomic<int> axPrompts{0};
};
