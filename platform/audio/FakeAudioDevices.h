#pragma once
// Scripted device facts for tests; records how often it was asked.
#include "platform/audio/AudioDevices.h"

#include <map>
#include <mutex>

class FakeAudioDevices : public AudioDevices {
public:
    Result<std::optional<AudioInputDevice>> defaultInput() override;
    InputDeviceCount countInputDevices() override;
    int addDefaultInputListener(std::shared_ptr<SerialQueue> queue, std::function<void()> fn) override;
    void removeDefaultInputListener(int token) override;

    void setDefaultInput(Result<std::optional<AudioInputDevice>> device);
    void setCount(InputDeviceCount count);
    // Announces a default-input change to every listener (on its queue).
    void fireDefaultInputChanged();
    int countCalls() const;
    int defaultCalls() const;
    int listenerCount() const;

private:
    mutable std::mutex m_;
    Result<std::optional<AudioInputDevice>> default_ = std::optional<AudioInputDevice>();
    InputDeviceCount count_;
    int countCalls_ = 0;
    int defaultCalls_ = 0;
    std::map<int, std::pair<std::shared_ptr<SerialQueue>, std::function<void()>>> listeners_;
    int next_ = 1;
};
