#pragma once
// The diagnostic line log, mic.log in the application folder. One line per notable step:
// "MM-dd HH:mm:ss.SSS <message>\n". Writing never blocks the caller and never fails outward.
//
// Callers that put outside text into a message (device names, server replies) replace its
// control characters first, so no one can forge a line; the message itself is written as given.
#include <QString>

#include <functional>
#include <sys/types.h>

namespace MicLog {

// Takes the time at once and queues the append on the "mic.log" queue. Any thread.
void write(const QString& text);

// Path of mic.log; makes the application folder on every call (a failure is ignored).
QString fileURL();

// Waits until every line queued before this call is in the file (tests, shutdown).
void sync();

// Tests: the open(2) that the appends make (none: the system's own), to play a file that cannot
// be read, or a slow disk. Takes effect for the lines queued after it.
void setOpenForTests(std::function<int(const char* path, int flags, mode_t mode)> call);

// The timestamp of a line for a moment given as milliseconds since the Unix epoch, in local
// time, "MM-dd HH:mm:ss.SSS". Independent of the user's locale.
QString timestamp(qint64 msecsSinceEpoch);

}  // namespace MicLog
