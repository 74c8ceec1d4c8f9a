// shuojian-standin: the local stand-in service, for trying the program by hand.
//   shuojian-standin [--port N] [--host 127.0.0.1]
// then start the program with SHUOJIAN_API_BASE=http://127.0.0.1:N
#include "tools/standin/AccountService.h"
#include "tools/standin/StandIn.h"

#include <QCoreApplication>
#include <QCommandLineParser>

#include <QTimer>

#include <csignal>
#include <memory>
#include <cstdio>

namespace {
// Written by the signal handlers and read by the poll timer in main. A volatile sig_atomic_t is a
// type the language lets a handler assign portably.
volatile std::sig_atomic_t stopRequested = 0;
}

// Exits with 2 for a bad argument, 1 when the server cannot listen, and otherwise with the event
// loop's result. The account object is declared after the server it is built on, so it is
// destroyed first.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local stand-in of the transcription service"));
    parser.addHelpOption();
    QCommandLineOption portOpt(QStringLiteral("port"), QStringLiteral("Port to listen on (0 = any free port)."),
                               QStringLiteral("port"), QStringLiteral("8787"));
    QCommandLineOption hostOpt(QStringLiteral("host"), QStringLiteral("Loopback address to listen on."),
                               QStringLiteral("host"), QStringLiteral("127.0.0.1"));
    QCommandLineOption accountOpt(QStringLiteral("account"),
                                  QStringLiteral("Offer account sign-in (start page, redeem, sign-out, deletion)."));
    parser.addOption(accountOpt);
    parser.addOption(portOpt);
    parser.addOption(hostOpt);
    parser.process(app);

    // toInt gives 0 for text that is not a number, and 0 is a valid choice here (any free port),
    // so only okPort tells the two apart.
    bool okPort = false;
    const int port = parser.value(portOpt).toInt(&okPort);
    const QString host = parser.value(hostOpt);
    if (!okPort || port < 0 || port > 65535) {
        std::fprintf(stderr, "bad --port\n");
        return 2;
    }
    if (host != QLatin1String("127.0.0.1") && host != QLatin1String("::1") && host != QLatin1String("localhost")) {
        std::fprintf(stderr, "the stand-in only listens on a loopback address\n");
        return 2;
    }
    StandIn::Server server(port, host);
    if (!server.isListening()) {
        // A port in use is refused, never shared: the program would meet whichever server the
        // kernel handed each connection to.
        std::fprintf(stderr, "shuojian-standin: cannot listen on %s:%d: %s%s\n", qPrintable(host), port,
                     qPrintable(server.listenError()),
                     server.listenError().contains(QLatin1String("in use"))
                         ? " (another stand-in running? choose another with --port, or SHUOJIAN_STANDIN_PORT for "
                           "scripts/run-standin.sh)"
                         : "");
        return 1;
    }
    StandIn::Server::installDefaults(server);
    std::unique_ptr<StandIn::AccountService> account;
    if (parser.isSet(accountOpt))
        account = std::make_unique<StandIn::AccountService>(server);
    std::printf("stand-in service listening; use SHUOJIAN_API_BASE=%s\n", qPrintable(server.baseUrl()));
    // Into a pipe or a file stdout is normally buffered in full, so a script waiting for the
    // address would see nothing while the event loop runs.
    std::fflush(stdout);

    // The handler only sets a flag; the event loop looks at it.
    std::signal(SIGINT, [](int) { stopRequested = 1; });
    std::signal(SIGTERM, [](int) { stopRequested = 1; });
    // Quitting from the timer lets exec return and the destructors run. The flag stays set, so a
    // signal that arrives before the loop starts is acted on at the first tick, about 100 ms in.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [] {
        if (stopRequested)
            QCoreApplication::quit();
    });
    poll.start(100);
    return app.exec();
}
