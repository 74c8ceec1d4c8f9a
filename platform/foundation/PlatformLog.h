#pragma once
// mic.log lines from the layers below the log writer (the platform's devices and desktop roads),
// which cannot see it: the writer installs itself here when the program links it. Without a sink
// (a test of the platform alone) the lines go nowhere.
#include <QString>

#include <functional>

namespace PlatformLog {

// Any thread. Replaces the sink; an empty function removes it.
void setSink(std::function<void(const QString&)> sink);
// Any thread. Hands the line to the sink, if there is one. Outside text in it (device names,
// paths, a peer's messages) must have had its control characters replaced.
void write(const QString& line);

}  // namespace PlatformLog
