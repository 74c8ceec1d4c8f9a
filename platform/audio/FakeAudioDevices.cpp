/*
 * Answers device questions from preset values, counts how often it was asked, and lets a test
 * trigger the default-input notice by hand. One mutex covers all of it, so answers can change
 * while another thread reads them. Setting a new default announces nothing by itself: call
 * setDefaultInput() before fireDefaultInputChanged(), so that listeners asking again see the new
 * device.
 */
#include "platform/audio/FakeAudioDevices.h"

Result<std::optional<AudioInputDevice>> FakeAudioDevices::defaultInput() {
    std::lock_guard<std::mutex> g(m_);
    ++defaultCalls_;
    return default_;
}

InputDeviceCount FakeAudioDevices::countInputDevices() {
    std::lock_guard<std::mutex> g(m_);
    ++countCalls_;
    return count_;
}

int FakeAudioDevices::addDefaultInputListener(std::shared_ptr<SerialQueue> queue, std::function<void()> fn) {
    std::lock_guard<std::mutex> g(m_);
    const int t = next_++;
    listeners_[t] = {std::move(queue), std::move(fn)};
    return t;
}

void FakeAudioDevices::removeDefaultInputListener(int token) {
    std::lock_guard<std::mutex> g(m_);
    listeners_.erase(token);
}

void FakeAudioDevices::setDefaultInput(Result<std::optional<AudioInputDevice>> device) {
    std::lock_guard<std::mutex> g(m_);
    default_ = std::move(device);
}

void FakeAudioDevices::setCount(InputDeviceCount count) {
    std::lock_guard<std::mutex> g(m_);
    count_ = count;
}

void FakeAudioDevices::fireDefaultInputChanged() {
    // Copied under the lock and posted without it: the mutex is not recursive, so a listener run
    // at once could not ask for the device.
    std::vector<std::pair<std::shared_ptr<SerialQueue>, std::function<void()>>> ls;
    {
        std::lock_guard<std::mutex> g(m_);
        for (auto& [t, l] : listeners_) ls.push_back(l);
    }
    for (auto& [q, fn] : ls) q->async(fn);
}

int FakeAudioDevices::countCalls() const {
    std::lock_guard<std::mutex> g(m_);
    return countCalls_;
}

int FakeAudioDevices::defaultCalls() const {
    std::lock_guard<std::mutex> g(m_);
    return defaultCalls_;
}

int FakeAudioDevices::listenerCount() const {
    std::lock_guard<std::mutex> g(m_);
    return int(listeners_.size());
}
