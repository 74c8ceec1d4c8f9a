#pragma once
// The grants on a Linux desktop:
// - microphone: the sound server unreachable is denied, no input other than a monitor is
//   restricted, at least one input is authorized (there is no "not decided yet");
// - accessibility: the AT-SPI bus's org.a11y.Status IsEnabled, which the prompt switches on;
// - input monitoring: the display offers the XInput2 tap; in a Wayland session, read access to the
//   keyboards' event devices, granted by the group that owns them ("input");
// - system dictation and speech recognition: never.
#include "platform/permissions/PermissionReader.h"

#include <QString>

#include <functional>
#include <memory>

class A11yStatusWatch;
class AudioDevices;

class LinuxPermissionReader : public PermissionReader {
public:
    // devices: the sound server's device facts; inputPreflight: whether the global tap can be
    // made on X11 (default: the display offers XInput 2, over one kept connection); sessionType:
    // "x11", "wayland" or "none"; keyboardFolder: where a Wayland session's keyboards are.
    explicit LinuxPermissionReader(std::shared_ptr<AudioDevices> devices,
                                   std::function<bool()> inputPreflight = {},
                                   std::function<QString()> sessionType = {},
                                   QString keyboardFolder = QStringLiteral("/dev/input"));
    ~LinuxPermissionReader() override;

    MicState microphone() override;
    bool inputMonitoring() override;
    // In a Wayland session: no keyboard node at all is noKeyboard.
    Listen listenState() override;
    // In a Wayland session: add this user to the group "input".
    QString inputMonitoringCommand() override;
    bool accessibility() override;
    // Polled: the sound server's source notices and the launcher's PropertiesChanged keep these
    // (the notices come on the constructing thread's event loop).
    MicState polledMicrophone() override;
    bool polledAccessibility() override;
    bool systemDictation() override { return false; }
    bool speechRecognition() override { return false; }

    void requestMicrophone(std::function<void()> done) override;
    void requestInputMonitoring() override {}
    void promptAccessibility() override;

    // Milliseconds a call on the session bus may take before it counts as no answer.
    static constexpr int kBusTimeoutMs = 500;

private:
    std::shared_ptr<AudioDevices> devices_;
    std::function<bool()> inputPreflight_;
    std::function<QString()> sessionType_;
    QString keyboardFolder_;
    std::shared_ptr<A11yStatusWatch> a11y_;
};
