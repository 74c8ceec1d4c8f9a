/*
 * Sorts input devices into kinds by their bus, names those kinds, and makes device text fit for
 * the log.
 */
#include "platform/audio/AudioDevices.h"
#include "platform/foundation/Text.h"

AudioDeviceKind audioDeviceKindForBus(const QString& bus, const QString& formFactor) {
    const QString b = bus.toLower();
    // Tested first, so a Bluetooth device stays Bluetooth even when its form factor says
    // "internal".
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
    // Leaves the switch for the shared return below, which also answers for a value outside the
    // enumerators.
    case AudioDeviceKind::Other: break;
    }
    return QStringLiteral("other");
}

QString sanitizedDeviceText(const QString& text) {
    return Text::replaceControlCharacters(text);
}
