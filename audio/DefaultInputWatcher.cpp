#include "audio/DefaultInputWatcher.h"

#include "common/MicLog.h"

#include <algorithm>
#include <mutex>

namespace DefaultInputWatcher {

std::shared_ptr<SerialQueue> defaultInputQueue() {
    static const std::shared_ptr<SerialQueue> q = std::make_shared<SerialQueue>(QStringLiteral("mic.defaultin"));
    return q;
}

void logDefaultInputChange(AudioDevices& devices, const std::function<void(const QString&)>& log) {
    auto def = devices.defaultInput();
    const InputDeviceCount count = devices.countInputDevices();
    if (!def || count.failed) return;
    log(QStringLiteral("收音：預設輸入裝置變更（預設輸入=%1｜輸入裝置數=%2）")
            .arg(def.value() ? QStringLiteral("有") : QStringLiteral("無"))
            .arg(std::clamp(count.count, 0, 99)));
}

void logDefaultInputChange() { logDefaultInputChange(*AudioDevices::shared(), &MicLog::write); }

InputDeviceCount countInputDevices() { return AudioDevices::shared()->countInputDevices(); }

bool start() {
    static std::mutex m;
    static bool started = false;
    std::lock_guard<std::mutex> g(m);
    if (started) return true;
    started = AudioDevices::shared()->addDefaultInputListener(defaultInputQueue(), [] { logDefaultInputChange(); }) >= 0;
    return started;
}

}
