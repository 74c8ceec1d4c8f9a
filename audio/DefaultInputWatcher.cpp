/*
 * Registers one listener for default input changes and logs each from a serial queue, which the
 * destructor drains after unregistering.
 */
#include "audio/DefaultInputWatcher.h"

#include <algorithm>

DefaultInputWatcher::DefaultInputWatcher(std::shared_ptr<AudioDevices> devices, Log log)
    : devices_(std::move(devices)), log_(std::move(log)) {}

DefaultInputWatcher::~DefaultInputWatcher() {
    std::lock_guard<std::mutex> g(lock_);
    if (token_ >= 0)
        devices_->removeDefaultInputListener(token_);
    // The queued callback holds a bare pointer to the devices, so it must finish before devices_
    // is released.
    queue_->sync([] {});
}

void DefaultInputWatcher::logDefaultInputChange(AudioDevices& devices, const Log& log) {
    auto def = devices.defaultInput();
    const InputDeviceCount count = devices.countInputDevices();
    if (!def || count.failed) return;
    log(QStringLiteral("收音：預設輸入裝置變更（預設輸入=%1｜輸入裝置數=%2）")
            .arg(def.value() ? QStringLiteral("有") : QStringLiteral("無"), QString::number(std::clamp(count.count, 0, 99))));
}

bool DefaultInputWatcher::start() {
    std::lock_guard<std::mutex> g(lock_);
    // A negative token means not registered, so a failed start can be tried again.
    if (token_ >= 0) return true;
    AudioDevices* devices = devices_.get();
    Log log = log_;
    token_ = devices_->addDefaultInputListener(queue_, [devices, log] { logDefaultInputChange(*devices, log); });
    return token_ >= 0;
}
