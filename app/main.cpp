// Program entry: the version line, the single-instance rule, then the object graph and the launch.
#include "app/AppRoot.h"
#include "app/LaunchOptions.h"
#include "app/SingleInstance.h"
#include "cloud/CloudClient.h"
#include "common/MicLog.h"
#include "logic/Rules.h"
#include "platform/desktop/SchemeRegistration.h"
#include "platform/foundation/AppInfo.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/SystemLog.h"
#include "platform/x11/XServer.h"

#include <QApplication>
#include <QIcon>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <vector>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int signalFds[2] = {-1, -1};

void onTerminationSignal(int) {
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalFds[0], &c, 1);
}

// SIGTERM (the session ending) and SIGINT quit through the event loop, so queued log lines and
// open requests are finished as with the menu's quit command.
void quitOnTerminationSignals(QCoreApplication& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalFds) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalFds[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char c;
        [[maybe_unused]] const ssize_t n = ::read(signalFds[1], &c, 1);
        app.quit();
    });
    struct sigaction sa {};
    sa.sa_handler = onTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

void writeVersionLine() { MicLog::write(Version::launchLine(AppInfo::shortVersion(), AppInfo::buildNumber())); }
}  // namespace

int main(int argc, char** argv) {
    // A child this program starts to ask GIO a question in a process of its own: it answers and
    // ends, before anything of the program's starts.
    if (const std::optional<int> answered = SchemeRegistration::answerIfAsked(argc, argv))
        return *answered;
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    // The command line is answered before anything needs a display or meets a running copy.
    const LaunchOptions options = LaunchOptions::parse(args);
    if (!options.error.isEmpty()) {
        // One line naming what is wrong and where the usage is, as command-line tools answer.
        QTextStream(stderr) << "shuojian: " << options.error << "\nTry 'shuojian --help'.\n";
        return 2;
    }
    if (options.help) {
        QTextStream(stdout) << LaunchOptions::usage();
        return 0;
    }
    if (options.version) {
        QTextStream(stdout) << "shuojian " << AppInfo::shortVersion() << " (" << AppInfo::buildNumber() << ")\n";
        return 0;
    }

    // Our windows are cards and text: the software scene graph draws them without the desktop's GL
    // driver, which once loaded stays for the rest of the run (about 100 MB with Mesa's after one
    // opening of the main window, against under 15 MB this way).
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // The platform goes to Qt as its -platform option, which outranks QT_QPA_PLATFORM: the
    // environment stays the session's for the programs we start (the browser, the mail program).
    std::vector<char*> qtArgv(argv, argv + argc);
    QByteArray platform;
    if (!options.qtPlatformGiven)
        platform = LaunchOptions::qtPlatform(qEnvironmentVariable("SHUOJIAN_QT_PLATFORM"),
                                             qEnvironmentVariable("QT_QPA_PLATFORM"),
                                             XServer::answers(qgetenv("DISPLAY")))
                       .toLocal8Bit();
    char platformOption[] = "-platform";
    if (!platform.isEmpty()) {
        qtArgv.insert(qtArgv.begin() + 1, platform.data());
        qtArgv.insert(qtArgv.begin() + 1, platformOption);
    }
    int qtArgc = int(qtArgv.size());
    qtArgv.push_back(nullptr);
    QApplication app(qtArgc, qtArgv.data());
    app.setApplicationName(QStringLiteral("ShuojianMac"));
    app.setDesktopFileName(AppInfo::bundleId());
    // One name and icon for the desktop entry and our windows, which taskbars match by the
    // windows' class (the application name, the entry's StartupWMClass) and show with this icon.
    QIcon icon;
    for (int n : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/shuojian/icons/shuojian-%1.png").arg(n), QSize(n, n));
    app.setWindowIcon(icon);
    app.setQuitOnLastWindowClosed(false);  // a tray program: closing windows never quits

    writeVersionLine();

    SingleInstance single(SingleInstance::defaultFolder(), AppInfo::bundleId());
    switch (single.claim()) {
    case SingleInstance::Role::secondary: {
        SystemLog::write(QStringLiteral("app"), QStringLiteral("已經有一個說箋在跑，這一份直接結束"));
        const QString request = options.request();
        const bool forwarded = request.isEmpty() || single.forward(request);
        MicLog::sync();
        if (!forwarded) {
            QTextStream(stderr) << "shuojian: the running copy did not answer\n";
            return 1;
        }
        return 0;
    }
    case SingleInstance::Role::failed:
        // Run on: one copy without the rule beats none.
        MicLog::write(QStringLiteral("單一執行：無法確認是否已有一份在跑（") + single.error() + QStringLiteral("）"));
        break;
    case SingleInstance::Role::primary:
        if (!single.error().isEmpty())
            MicLog::write(QStringLiteral("單一執行：收不到第二份的要求（") + single.error() + QStringLiteral("）"));
        break;
    }

    quitOnTerminationSignals(app);
    int rc = 0;
    {
        AppRoot root(single);
        // Background requests (/commit, /trace) have no total limit; they end with the program.
        QObject::connect(&app, &QCoreApplication::aboutToQuit, [&root] { root.cloud().endRequests(); });
        root.launch(options.autostart, options.contact);
        rc = app.exec();
        // Cancel and join the background tasks while everything they use still exists.
        WorkerPool::shared().drain();
    }
    MicLog::sync();
    return rc;
}
