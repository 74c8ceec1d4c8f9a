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
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr char kRan = 'r';
constexpr char kFailed = 'f';

qint64 elapsedMs(const timespec& since) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1000000;
}

void writeVerdict(int fd, char verdict) {
    while (::write(fd, &verdict, 1) < 0 && errno == EINTR) {
    }
}

// The watcher, between fork and _exit: only async-signal-safe calls from here on.
[[noreturn]] void watch(const char* path, char* const* argv, int verdictFd) {
    // Our handlers write to the main loop's wake-up socket; the default dispositions, no mask.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGTERM, &dfl, nullptr);
    ::sigaction(SIGINT, &dfl, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // A session of its own, as a detached start has: the terminal's signals are not the program's.
    ::setsid();
    const pid_t program = ::fork();
    if (program < 0) {
        writeVerdict(verdictFd, kFailed);
        ::_exit(0);
    }
    if (program == 0) {
        ::close(verdictFd);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            if (null > STDERR_FILENO)
                ::close(null);
        }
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
    writeVerdict(verdictFd, verdict);
    ::_exit(0);  // a program still running goes to the system's reaper
}

}  // namespace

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

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        opened(false);
        return;
    }
    const pid_t watcher = ::fork();
    if (watcher == 0) {
        ::close(fds[0]);
        watch(path.constData(), argv.data(), fds[1]);
    }
    ::close(fds[1]);
    if (watcher < 0) {
        ::close(fds[0]);
        opened(false);
        return;
    }
    // The verdict comes within kWatchMs; the notifier lives with the application, so the pipe is
    // read and the watcher reaped also when `context` went meanwhile.
    auto* notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, QCoreApplication::instance());
    QPointer<QObject> guard(context);
    const bool guarded = context != nullptr;
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [notifier, watcher, guard, guarded, opened = std::move(opened), fd = fds[0]] {
                         notifier->setEnabled(false);
                         char verdict = kFailed;
                         ssize_t n;
                         do
                             n = ::read(fd, &verdict, 1);
                         while (n < 0 && errno == EINTR);
                         if (n != 1)
                             verdict = kFailed;  // the watcher ended without a word
                         ::close(fd);
                         // It ends right after writing; reaping it waits for no more than that.
                         while (::waitpid(watcher, nullptr, 0) < 0 && errno == EINTR) {
                         }
                         notifier->deleteLater();
                         if (!guarded || guard)
                             opened(verdict == kRan);
                     });
}
