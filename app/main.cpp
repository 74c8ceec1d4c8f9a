// Program entry. The launch sequence builds on the shell services as they land.
#include "cloud/Cloud.h"
#include "platform/foundation/AppInfo.h"
#include "platform/foundation/Dispatch.h"

#include <QGuiApplication>
#include <QTextStream>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--version") {
            QTextStream(stdout) << "shuojian " << AppInfo::shortVersion() << " (" << AppInfo::buildNumber() << ")\n";
            return 0;
        }
    }
    QGuiApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("ShuojianMac"));
    app.setQuitOnLastWindowClosed(false);  // a tray program: closing windows never quits
    // Background requests (/commit, /trace) have no total limit; they end with the program.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { Cloud::endRequests(); });
    const int code = app.exec();
    // Cancel and join the background tasks while everything they use still exists.
    WorkerPool::shared().drain();
    return code;
}
