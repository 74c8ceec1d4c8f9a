// The two readers of the default input device that microphone log lines quote.
#include "audio/MicLogDevice.h"
#include "platform/audio/AudioDevices.h"

#include <algorithm>
#include <cmath>

namespace MicLog {

QString inputDeviceName(AudioDevices& devices) {
    auto def = devices.defaultInput();
    // A failed query, an absent default device and a blank name all end up as the same "?".
    if (!def || !def.value() || def.value()->name.isEmpty()) return QStringLiteral("?");
    return sanitizedDeviceText(def.value()->name);
}

QString inputDeviceSummary(AudioDevices& devices) {
    auto def = devices.defaultInput();
    // Only a failed query ends here. When the query works but finds no default device, the line is
    // still built from the defaults: kind other, name "?", rate 0, 0 channels.
    if (!def) return QStringLiteral("裝置?");
    AudioDeviceKind kind = AudioDeviceKind::Other;
    QString name = QStringLiteral("?");
    double rate = 0;
    int channels = 0;
    if (def.value()) {
        const AudioInputDevice& d = *def.value();
        kind = d.kind;
        if (!d.name.isEmpty()) name = sanitizedDeviceText(d.name);
        rate = d.nominalRate;
        channels = std::max(0, d.inputChannels);
    }
    // Casting NaN or an infinity to an integer is undefined, so these become 0 first, as do
    // negative rates; 44100.5 reads 44100.
    const qint64 wholeRate = std::isfinite(rate) && rate > 0 ? qint64(rate) : 0;
    return QStringLiteral("類別=%1 輸入=%2 藍牙=%3 取樣率=%4 聲道=%5")
        .arg(audioDeviceKindName(kind), name,
             kind == AudioDeviceKind::Bluetooth ? QStringLiteral("是") : QStringLiteral("否"),
             QString::number(wholeRate), QString::number(channels));  // one call: the name may hold "%1"
}

}
