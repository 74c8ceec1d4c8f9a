#pragma once
// Facts about the system's audio input devices and the default-input change listener.
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Result.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

enum class AudioDeviceKind { Builtin, Bluetooth, Other };

struct AudioInputDevice {
    QString id;            // the server's name for it
    QString name;          // human-readable name (may hold anything the device reports)
    AudioDeviceKind kind = AudioDeviceKind::Other;
    double nominalRate = 0;
    int inputChannels = 0;
};

struct InputDeviceCount {
    int count = 0;
    bool failed = false;
    bool operator==(const InputDeviceCount&) const = default;
};

class AudioDevices {
public:
    virtual ~AudioDevices() = default;

    // The default input device; none when there is none (a sink monitor is not an input); an
    // error when the query failed.
    virtual Result<std::optional<AudioInputDevice>> defaultInput() = 0;
    // Number of input devices (monitors of outputs do not count); failed when the list could not
    // be read, never a partial number.
    virtual InputDeviceCount countInputDevices() = 0;
    // The same count for a periodic poll: a device list may keep it from the server's change
    // notices and ask again only after one, so a change can show a moment late. Default: asks.
    virtual InputDeviceCount watchedInputCount() { return countInputDevices(); }
    // Calls fn on `queue` once per change of the default input device. Gives a token, or -1 when
    // the listener could not be registered.
    virtual int addDefaultInputListener(std::shared_ptr<SerialQueue> queue, std::function<void()> fn) = 0;
    virtual void removeDefaultInputListener(int token) = 0;
};

// Kind from a device's bus: "bluetooth" is Bluetooth, "pci" and internal buses are built in.
AudioDeviceKind audioDeviceKindForBus(const QString& bus, const QString& formFactor = {});
QString audioDeviceKindName(AudioDeviceKind kind);  // "builtin", "bluetooth", "other"
// Control characters replaced, so a device name cannot forge a log line.
QString sanitizedDeviceText(const QString& text);
