// The other computer of the two-store synchronisation test: its own sandboxed HOME (and so its
// own settings store), the same shared folder. Commands on stdin, one per line:
//   add <term> | remove <term> | terms | quit
// Answers on stdout: "ready", "terms <JSON array>", and "rev <n>" whenever the synchronisation
// rewrote the local lists.
#include "platform/cloudkv/FolderKeyValueStore.h"
#include "platform/foundation/Defaults.h"
#include "tests/support/TestSupport.h"
#include "tests/vocabulary/TermEdits.h"
#include "vocabulary/ICloudWords.h"
#include "vocabulary/MyTerms.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    TestSupport::sandbox();
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: words_sync_peer <shared folder>\n");
        return 2;
    }
    const auto say = [](const QString& line) {
        std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
        std::fflush(stdout);
    };
    Defaults settings(Defaults::standardFile());
    FolderKeyValueStore store(1.0);
    ICloudWords words(settings, store, [&](const QString& f) { store.setFolder(f); });
    words.setFolder(QString::fromLocal8Bit(argv[1]));
    QObject::connect(&words, &ICloudWords::localRevChanged, [&] { say(QStringLiteral("rev ") + QString::number(words.localRev())); });
    words.start();

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[4096];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(buf, n);
        qsizetype nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(nl));
            pending.remove(0, nl + 1);
            const QString arg = line.section(QLatin1Char(' '), 1);
            if (line.startsWith(QLatin1String("add ")))
                TermEdits::add(settings, words, arg);
            else if (line.startsWith(QLatin1String("remove ")))
                TermEdits::remove(settings, words, arg);
            else if (line == QLatin1String("terms"))
                say(QStringLiteral("terms ") +
                    QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(MyTerms::allTerms(settings))).toJson(QJsonDocument::Compact)));
            else if (line == QLatin1String("quit"))
                app.quit();
        }
    });
    say(QStringLiteral("ready"));
    return app.exec();
}
