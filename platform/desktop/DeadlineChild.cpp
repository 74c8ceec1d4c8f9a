/*
 * Runs a program and returns what it wrote to standard output, within a deadline, an output limit
 * and a stop request. output() starts the child through spawn(), reads the pipe until it ends,
 * then waits for the exit status; one deadline covers all of it. A failure while reading, a
 * time-out or a stop kills the child's group and reaps the child, so that it leaves no zombie.
 */
#include "platform/desktop/DeadlineChild.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <optional>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace DeadlineChild {

namespace {
using Clock = std::chrono::steady_clock;

// How often a wait looks at the stop request.
constexpr int kSliceMs = 50;

// Rounds down, so less than one millisecond left already counts as expired.
int msLeft(Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return left <= 0 ? 0 : int(left);
}

// A signal handler can interrupt waitpid, which must then be repeated or the child would stay a
// zombie.
void reap(pid_t pid, int* status) {
    while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
}

// Kills the child's group (its own children too) and reaps the child.
void killAndReap(pid_t pid) {
    ::kill(-pid, SIGKILL);
    // The kill has to come first, since this wait has no time limit of its own.
    int status = 0;
    reap(pid, &status);
}

struct Spawned {
    pid_t pid = -1;
    int out = -1;  // the read end of its output
};

// On success the caller owns both the pid, to be reaped, and the read end, to be closed. The
// parent's copy of the write end is closed here in either case; while it stayed open, reading
// would never reach the end of the output.
Result<Spawned> spawn(const QString& program, const QStringList& args) {
    int fds[2];
    // Close-on-exec keeps both ends out of other programs started meanwhile; the duplicate made as
    // descriptor 1 does not inherit the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return Error::posix(errno, QStringLiteral("pipe for ") + program);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Descriptors opened without O_CLOEXEC (by a library, say) stay ours: the single-instance
    // socket, a lock, a connection.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own group, so a kill reaches whatever it started; the signals this thread blocks or this
    // process ignores do not carry over.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // Owns the bytes that argv points into, so it must be complete before argv is filled and live
    // until the spawn returns.
    std::vector<QByteArray> words;
    words.push_back(QFile::encodeName(program));
    for (const QString& a : args)
        words.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    // PATH is not searched, so program has to be a path. The error comes as the return value, not
    // in errno.
    const int rc = ::posix_spawn(&pid, words.front().constData(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return Error::posix(rc, QStringLiteral("start ") + program);
    }
    return Spawned{pid, fds[0]};
}
}  // namespace

Result<QByteArray> output(const QString& program, const QStringList& args, const Limits& limits) {
    const Clock::time_point until = Clock::now() + limits.deadline;
    const Result<Spawned> spawned = spawn(program, args);
    if (!spawned)
        return spawned.error();
    const pid_t pid = spawned.value().pid;
    const int fd = spawned.value().out;
    const QString late = QStringLiteral("%1 did not answer within %2 ms").arg(program).arg(limits.deadline.count());
    const QString stopped = program + QStringLiteral(" was stopped");

    QByteArray out;
    std::optional<Error> failed;
    for (;;) {
        if (limits.stop.stop_requested()) {
            failed = Error(ErrorDomain::posix, ECANCELED, stopped);
            break;
        }
        const int left = msLeft(until);
        if (left == 0) {
            failed = Error(ErrorDomain::posix, ETIMEDOUT, late);
            break;
        }
        pollfd p{fd, POLLIN, 0};
        // Sleeps in slices so that a stop is noticed soon: with 120 ms left and a silent child,
        // the waits are about 50, 50 and 20 ms.
        const int ready = ::poll(&p, 1, std::min(left, kSliceMs));
        if (ready < 0 && errno != EINTR) {
            failed = Error::posix(errno, QStringLiteral("wait for ") + program);
            break;
        }
        // Nothing to read yet, or interrupted by a signal: go round and check the stop and the
        // deadline again.
        if (ready <= 0)
            continue;
        char buf[16384];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            failed = Error::posix(errno, QStringLiteral("read from ") + program);
            break;
        }
        // This comes only when every holder of the write end has closed it, including processes
        // the child started.
        if (n == 0)
            break;  // it closed its output: it is ending
        out.append(buf, n);
        // Exactly maxOutput bytes are still accepted; one more fails the call and the output is
        // dropped.
        if (out.size() > limits.maxOutput) {
            failed = Error(ErrorDomain::posix, EFBIG,
                           program + QStringLiteral(" wrote more than %1 bytes").arg(limits.maxOutput));
            break;
        }
    }
    ::close(fd);
    // Every failure in the loop above leaves the child unreaped, so it is ended here.
    if (failed) {
        killAndReap(pid);
        return *failed;
    }

    int status = 0;
    // A child can close its output and keep running, so a blocking wait could outlast the
    // deadline. WNOHANG gives 0 while it runs, and the loop then pauses 2 ms.
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (r < 0 && errno != EINTR)
            return Error::posix(errno, QStringLiteral("wait for ") + program);
        if (limits.stop.stop_requested() || msLeft(until) == 0) {
            killAndReap(pid);
            // When both apply, the stop is reported rather than the time-out.
            return limits.stop.stop_requested() ? Error(ErrorDomain::posix, ECANCELED, stopped)
                                                : Error(ErrorDomain::posix, ETIMEDOUT, late);
        }
        ::poll(nullptr, 0, 2);
    }
    // Output counts only after a normal exit with status 0; otherwise it is discarded and the
    // error names the signal or status.
    if (WIFSIGNALED(status))
        return Error(ErrorDomain::posix, EIO, program + QStringLiteral(" ended by signal %1").arg(WTERMSIG(status)));
    if (WEXITSTATUS(status) != 0)
        return Error(ErrorDomain::posix, EIO,
                     program + QStringLiteral(" ended with status %1").arg(WEXITSTATUS(status)));
    return out;
}

}  // namespace DeadlineChild
