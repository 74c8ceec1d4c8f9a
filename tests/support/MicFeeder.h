#pragma once
// The test session's pipe microphone ($SHUOJIAN_TEST_FIFO, 16-bit 48 kHz mono), kept fed at
// real-time pace: silence, or a script once play() is given one; and speech made with espeak-ng.
//
// The pipe source blocks its reader while nobody writes, and a write into the pipe blocks while
// nobody reads (no recording open): so the writer opens the pipe without blocking and drops a
// piece that does not fit, instead of waiting on the pipe with no way out.
#include "tests/support/TestSupport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

class MicFeeder {
public:
    static QByteArray silence(double seconds) { return QByteArray(int(seconds * 48000) * 2, '\0'); }
    // A quiet room: faint noise (about -73 dBFS) that a live microphone gives with nobody speaking,
    // far below speech but not the digital zeros of a dead microphone.
    static QByteArray roomTone(double seconds) {
        QByteArray out(int(seconds * 48000) * 2, Qt::Uninitialized);
        quint32 state = 1;
        for (qsizetype i = 0; i < out.size(); i += 2) {
            state = state * 1664525u + 1013904223u;
            const qint16 sample = qint16(int(state >> 16) % 25 - 12);
            out[i] = char(sample & 0xff);
            out[i + 1] = char((sample >> 8) & 0xff);
        }
        return out;
    }

    // The words spoken by espeak-ng as raw samples for the pipe; empty when that failed.
    static QByteArray speech(const QString& name, const QString& words) {
        const QString dir = TestSupport::sandboxRoot() + QStringLiteral("/speech");
        QDir().mkpath(dir);
        const QString wav = dir + "/" + name + ".wav";
        const QString raw = dir + "/" + name + ".raw";
        if (QProcess::execute("espeak-ng", {"-v", "en-us", "-s", "165", "-w", wav, words}) != 0)
            return {};
        if (QProcess::execute("sox", {wav, "-t", "raw", "-r", "48000", "-e", "signed-integer", "-b", "16", "-c", "1",
                                      "-L", raw}) != 0)
            return {};
        QFile f(raw);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    MicFeeder() : t_([this] { run(); }) {}
    // Empties the pipe on the way out: the silence it kept topped up would otherwise be the first
    // thing the next test's recording reads.
    ~MicFeeder() {
        stop_ = true;
        t_.join();
        const int fd = ::open(qgetenv("SHUOJIAN_TEST_FIFO").constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return;
        char buf[65536];
        while (::read(fd, buf, sizeof buf) > 0) {
        }
        ::close(fd);
    }
    MicFeeder(const MicFeeder&) = delete;
    MicFeeder& operator=(const MicFeeder&) = delete;

    void play(QByteArray script) {
        std::lock_guard g(m_);
        script_ = std::move(script);
        off_ = 0;
    }
    bool opened() const { return opened_; }

private:
    void run() {
        int fd = -1;
        for (int i = 0; i < 200 && fd < 0 && !stop_; ++i) {
            fd = ::open(qgetenv("SHUOJIAN_TEST_FIFO").constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (fd < 0)
            return;
        opened_ = true;
        const QByteArray quiet = silence(0.02);
        auto next = std::chrono::steady_clock::now();
        while (!stop_) {
            QByteArray piece;
            {
                std::lock_guard g(m_);
                if (off_ < script_.size()) {
                    piece = script_.mid(off_, quiet.size());
                    off_ += quiet.size();
                }
            }
            if (piece.isEmpty())
                piece = quiet;
            (void)::write(fd, piece.constData(), size_t(piece.size()));  // a full pipe drops the piece
            next += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(next);
        }
        ::close(fd);
    }

    std::atomic<bool> stop_{false};
    std::atomic<bool> opened_{false};
    std::mutex m_;
    QByteArray script_;
    qsizetype off_ = 0;
    std::thread t_;  // last: starts once the members above exist
};
