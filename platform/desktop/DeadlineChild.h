#pragma once
// A program run for its output, with a deadline: for questions whose answer may never come (a
// library that blocks reading a FIFO, a hung network home), asked in a child that can be killed
// rather than in this process, where a blocked call could not be taken back.
#include "platform/foundation/Result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <stop_token>

namespace DeadlineChild {

struct Limits {
    std::chrono::milliseconds deadline{3000};
    qint64 maxOutput = 1 << 20;
    // A stop request ends the wait as a deadline does.
    std::stop_token stop;
};

// Runs `program` with `args` (no shell, this process's environment) in a process group of its
// own: its standard input and error are /dev/null, its output a pipe, and no other descriptor of
// this process reaches it. Blocks the calling thread until it has ended. Its output when it ended
// with status 0; an error when it could not start, ended otherwise, wrote more than maxOutput, or
// was still running at the deadline or a stop request: then its group is killed, and it is reaped
// before the call returns.
Result<QByteArray> output(const QString& program, const QStringList& args, const Limits& limits);

}  // namespace DeadlineChild
