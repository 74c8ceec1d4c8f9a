#include "platform/audio/AudioDevices.h"
#include "platform/foundation/Text.h"

#include "platform/audio/PulseAudioDevices.h"

#include <mutex>

namespace {
std::mutex sharedLock;
std::shared_ptr<AudioDevices>& sharedSlot() {
    static std::shared_ptr<AudioDevices> slot;
    return slot;
}
}

std::shared_ptr<AudioDevices> AudioDevices::shared() {
    std::lock_guard<std::mutex> g(sharedLock);
    auto& slot = sharedSlot();
    if (!slot) slot = std::make_shared<PulseAudioDevices>();
    return slot;
}

void AudioDevices::setShared(std::shared_ptr<AudioDevices> devices) {
    std::lock_guard<std::mutex> g(sharedLock);
    sharedSlot() = std::move(devices);
}

AudioDeviceKind audioDeviceKindForBus(const QString& bus, const QString& formFactor) {
    const QString b = bus.toLower();
    if (b == QLatin1String("bluetooth")) return AudioDeviceKind::Bluetooth;
    if (b == QLatin1String("pci") || b == QLatin1String("isa") || b == QLatin1String("internal")
        || formFactor.toLower() == QLatin1String("internal"))
        return AudioDeviceKind::Builtin;
    return AudioDeviceKind::Other;
}

QString audioDeviceKindName(AudioDeviceKind kind) {
    switch (kind) {
    case AudioDeviceKind::Builtin: return QStringLiteral("builtin");
    case AudioDeviceKind::Bluetooth: return QStringLiteral("bluetooth");
    case AudioDeviceKind::Other: break;
    }
    return QStringLiteral("other");
}

QString sanitizedDeviceText(const QString& text) {
    return Text::replaceControlCharacters(text);
}
