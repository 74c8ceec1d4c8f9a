// Records the default microphone with a take id, the way a dictation does, and waits to be killed.
// Usage: killed_recorder_helper <take id>. Prints "recording <take path>" once recording runs.
#include "audio/Recorder.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <take id>\n", argv[0]);
        return 2;
    }
    std::shared_ptr<Recorder> recorder = Recorder::create();
    recorder->setRecId(QString::fromUtf8(argv[1]));
    const Result<QString> take = recorder->record();
    if (!take) {
        std::fprintf(stderr, "record failed: %s\n", qPrintable(take.error().describe()));
        return 1;
    }
    std::printf("recording %s\n", qPrintable(take.value()));
    std::fflush(stdout);
    return app.exec();
}
