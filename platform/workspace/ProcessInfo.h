#pragma once
// What /proc tells about another process: whether it still runs (and is the same process), its
// executable, and the desktop entry it was started from.
#include <QString>

namespace ProcessInfo {

// The state letter (field 3 of /proc/<pid>/stat) and the start time in clock ticks after boot
// (field 22); false when the process is gone.
bool stat(qint64 pid, char* state, quint64* startTicks);
// The executable's file name, else the command name; empty when unknown.
QString executableName(qint64 pid);
// The desktop-entry id the desktop started it from (GIO_LAUNCHED_DESKTOP_FILE in its environment,
// which only its own user may read), when GIO_LAUNCHED_DESKTOP_FILE_PID names this very process;
// empty when none, or when both were inherited from the process the desktop started.
QString launchedDesktopId(qint64 pid);

}  // namespace ProcessInfo
