#pragma once
// The two readers of the default input device that microphone log lines quote. They sit with the
// audio code because they ask the audio devices; the names keep the log's namespace.
#include <QString>

class AudioDevices;

namespace MicLog {

// Name of the default input device, "?" when it cannot be read.
QString inputDeviceName(AudioDevices& devices);
// One line describing the default input device:
// "類別=<builtin|bluetooth|other> 輸入=<name> 藍牙=<是|否> 取樣率=<Hz> 聲道=<n>", or "裝置?" when the
// default input device cannot be asked for.
QString inputDeviceSummary(AudioDevices& devices);

}  // namespace MicLog
