#include "platform/desktop/ProcessLauncher.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr char kRan = 'r';
constexpr char kFailed = 'f';
constexpr int kVerdictFd = 3;

qint64 elapsedMs(const timespec& since) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1000000;
}

void writeVerdict(int fd, char verdict) {
    while (::write(fd, &verdict, 1) < 0 && errno == EINTR) {
    }
}

// Closes every descriptor from `first` on; the loop up to the descriptor limit where the kernel
// has no close_range(2).
void closeFrom(int first, int limit) {
    if (::close_range(unsigned(first), ~0U, 0) == 0)
        return;
    for (int fd = first; fd < limit; ++fd)
        ::close(fd);
}

// The watcher, between fork and _exit: only async-signal-safe calls from here on.
[[noreturn]] void watch(const char* path, char* const* argv, int verdictFd, int fdLimit) {
    // Our handlers write to the main loop's wake-up socket; the default dispositions, no mask.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGTERM, &dfl, nullptr);
    ::sigaction(SIGINT, &dfl, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Only the verdict pipe stays, as descriptor 3 (closed on exec, so the program never has it),
    // with /dev/null as the standard streams: a file, socket or lock of this process held on here
    // would outlive the process (a new copy would find the single-instance lock taken).
    if (verdictFd != kVerdictFd && ::dup3(verdictFd, kVerdictFd, O_CLOEXEC) < 0) {
        writeVerdict(verdictFd, kFailed);
        ::_exit(0);
    }
    closeFrom(kVerdictFd + 1, fdLimit);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        if (null > STDERR_FILENO)
            ::close(null);
    }
    // A session of its own, as a detached start has: the terminal's signals are not the program's.
    ::setsid();
    const pid_t program = ::fork();
    if (program < 0) {
        writeVerdict(kVerdictFd, kFailed);
        ::_exit(0);
    }
    if (program == 0) {
        ::execve(path, argv, environ);
        ::_exit(127);
    }
    timespec started{};
    ::clock_gettime(CLOCK_MONOTONIC, &started);
    char verdict = kRan;  // still running when the time is up
    while (elapsedMs(started) < ProgramLauncher::kWatchMs) {
        int status = 0;
        const pid_t r = ::waitpid(program, &status, WNOHANG);
        if (r == program) {
            verdict = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? kRan : kFailed;
            break;
        }
        if (r < 0 && errno != EINTR) {
            verdict = kFailed;
            break;
        }
        const timespec nap{0, 20 * 1000 * 1000};
        ::nanosleep(&nap, nullptr);
    }
    writeVerdict(kVerdictFd, verdict);
    ::_exit(0);  // a program still running goes to the system's reaper
}

// The highest descriptor number the watcher may have to close, read before the fork.
int descriptorLimit() {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY || r.rlim_cur > rlim_t(1 << 20))
        return 1 << 20;
    return int(r.rlim_cur);
}

// A watcher process and the read end of its verdict pipe. Destroyed before the verdict was read
// (the launcher going), it ends the watcher and reaps it.
class Watcher : public QObject {
public:
    Watcher(pid_t pid, int fd, QObject* parent) : QObject(parent), pid_(pid), fd_(fd) {}
    ~Watcher() override {
        delete notifier;
        if (fd_ >= 0)
            ::close(fd_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            reap();
        }
    }

    // The verdict, once the pipe is readable: the one the watcher wrote, a failure when it ended
    // without one. The watcher is reaped.
    char takeVerdict() {
        char verdict = kFailed;
        ssize_t n;
        do
            n = ::read(fd_, &verdict, 1);
        while (n < 0 && errno == EINTR);
        if (n != 1)
            verdict = kFailed;
        ::close(fd_);
        fd_ = -1;
        // It ends right after writing; reaping it waits for no more than that.
        reap();
        return verdict;
    }

    QSocketNotifier* notifier = nullptr;

private:
    void reap() {
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = 0;
    }

    pid_t pid_;
    int fd_;
};

}  // namespace

ProcessLauncher::ProcessLauncher() : watchers_(std::make_unique<QObject>()) {}

ProcessLauncher::~ProcessLauncher() = default;

QString ProcessLauncher::findProgram(const QString& name) {
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return {};
    return QStandardPaths::findExecutable(name);
}

Status ProcessLauncher::startDetached(const QString& program, const QStringList& arguments) {
    if (program.isEmpty())
        return Error(ErrorDomain::posix, EINVAL, QStringLiteral("no program"));
    QProcess p;
    p.setProgram(program);
    p.setArguments(arguments);
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    if (!p.startDetached())
        return Error(ErrorDomain::posix, ECHILD, QStringLiteral("the program could not be started"));
    return Status::success();
}

void ProcessLauncher::startWatched(const QString& program, const QStringList& arguments, QObject* context,
                                   std::function<void(bool opened)> opened) {
    if (program.isEmpty() || !program.startsWith(QLatin1Char('/'))) {
        opened(false);
        return;
    }
    // Everything the watcher needs is made before the fork.
    const QByteArray path = QFile::encodeName(program);
    std::vector<QByteArray> args{path};
    for (const QString& a : arguments)
        args.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const int fdLimit = descriptorLimit();

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        opened(false);
        return;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        watch(path.constData(), argv.data(), fds[1], fdLimit);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        opened(false);
        return;
    }
    // The verdict comes within kWatchMs; the watcher lives with the launcher, so the pipe is read
    // and the watcher reaped also when `context` went meanwhile.
    auto* watcher = new Watcher(pid, fds[0], watchers_.get());
    watcher->notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read);
    QPointer<QObject> guard(context);
    const bool guarded = context != nullptr;
    QObject::connect(watcher->notifier, &QSocketNotifier::activated, watcher,
                     [watcher, guard, guarded, opened = std::move(opened)] {
                         watcher->notifier->setEnabled(false);
                         const char verdict = watcher->takeVerdict();
                         watcher->deleteLater();
                         if (!guarded || guard)
                             opened(verdict == kRan);
                     });
}
