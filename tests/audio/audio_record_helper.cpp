// Records from the default input with the given take id until it is killed, printing after every
// 50 ms how many frames have reached the backup file for certain ("frames N").
#include "audio/Recorder.h"
#include "platform/foundation/Clock.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return 2;
    auto rec = Recorder::create();
    rec->setRecId(QString::fromUtf8(argv[1]));
    rec->setHotAt(Clock::now());
    auto r = rec->record();
    if (!r) {
        std::printf("error %s\n", qPrintable(r.error().describe()));
        return 1;
    }
    std::printf("take %s\n", qPrintable(r.value()));
    std::fflush(stdout);
    auto core = rec->core();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const qint64 frames = core->frames();
        core->syncWrites();  // every buffer counted above is now in the file
        std::printf("frames %lld\n", static_cast<long long>(frames));
        std::fflush(stdout);
    }
}
