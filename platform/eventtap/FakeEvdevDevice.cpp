/*
 * Stands FIFOs in for input device nodes: a FakeEvdevNode writes raw input_event records into the
 * pipe, and a FakeEvdevDevice reads them at the other end without blocking. A pipe carries bytes,
 * not records, so the reader puts split records together again. The node has to exist before the
 * opener's function is called for its path, because that open creates nothing.
 */
#include "platform/eventtap/FakeEvdevDevice.h"

#include <QFile>
#include <QList>

#include <cstring>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

EvdevOpener FakeEvdevDevice::opener(std::function<Kind(const QString& path)> kinds) {
    return [kinds](const QString& path) -> Result<std::unique_ptr<EvdevDevice>> {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return Error::posix(errno, path);
        return std::unique_ptr<EvdevDevice>(std::make_unique<FakeEvdevDevice>(fd, path, kinds ? kinds(path) : Kind{}));
    };
}

FakeEvdevDevice::~FakeEvdevDevice() { ::close(fd_); }

EvdevDevice::Read FakeEvdevDevice::read(std::vector<input_event>& out) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        // EAGAIN is the usual way out of the loop: the pipe is drained for now. Records decoded
        // earlier in the same call stay in out, even when the result is gone.
        if (n < 0)
            return errno == EAGAIN || errno == EINTR ? Read::ok : Read::gone;
        if (n == 0)
            return Read::gone;  // every writer has closed: unplugged
        partial_.append(buf, n);
        // Rounds down to whole records: where a record has 24 bytes, 100 bytes give 4 records (96
        // bytes) and the last 4 bytes wait for the next read.
        const qsizetype whole = partial_.size() / qsizetype(sizeof(input_event)) * qsizetype(sizeof(input_event));
        for (qsizetype at = 0; at < whole; at += qsizetype(sizeof(input_event))) {
            input_event e;
            memcpy(&e, partial_.constData() + at, sizeof e);
            out.push_back(e);
        }
        partial_.remove(0, whole);
    }
}

FakeEvdevNode::FakeEvdevNode(QString path) : path_(std::move(path)) {
    const QByteArray p = QFile::encodeName(path_);
    if (::mkfifo(p.constData(), 0600) != 0 && errno != EEXIST)
        return;
    // Read and write: the open never waits for a reader, and the stream stays open until removed.
    fd_ = ::open(p.constData(), O_RDWR | O_CLOEXEC);
}

FakeEvdevNode::~FakeEvdevNode() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool FakeEvdevNode::write(const std::vector<input_event>& events) {
    if (fd_ < 0)
        return false;
    const auto* data = reinterpret_cast<const char*>(events.data());
    size_t left = events.size() * sizeof(input_event);
    // A write may take only part of the data, so the rest is sent in turn. This descriptor is also
    // a read end: with no device open the pipe fills up and then blocks, instead of raising
    // SIGPIPE.
    while (left > 0) {
        const ssize_t n = ::write(fd_, data, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        left -= size_t(n);
    }
    return true;
}

bool FakeEvdevNode::key(int code, int value) {
    input_event k{};
    k.type = EV_KEY;
    k.code = quint16(code);
    k.value = value;
    input_event syn{};
    syn.type = EV_SYN;
    syn.code = SYN_REPORT;
    return write({k, syn});
}

std::vector<input_event> FakeEvdevNode::parseEvemu(const QByteArray& recording) {
    std::vector<input_event> out;
    for (const QByteArray& raw : recording.split('\n')) {
        QByteArray line = raw.trimmed();
        if (!line.startsWith("E:"))
            continue;
        if (const qsizetype comment = line.indexOf('#'); comment >= 0)
            line.truncate(comment);
        const QList<QByteArray> f = line.mid(2).simplified().split(' ');
        if (f.size() < 4)
            continue;
        const QList<QByteArray> time = f[0].split('.');
        input_event e{};
        e.input_event_sec = time.value(0).toLong();
        e.input_event_usec = time.value(1).toLong();
        // Type and code are hexadecimal but the value is decimal: "E: 0.000345 0001 001e 1" gives
        // 345 microseconds, type 1, code 30, value 1.
        e.type = quint16(f[1].toUShort(nullptr, 16));
        e.code = quint16(f[2].toUShort(nullptr, 16));
        e.value = f[3].toInt();
        out.push_back(e);
    }
    return out;
}

bool FakeEvdevNode::replay(const QByteArray& evemuRecording, double speed) {
    const std::vector<input_event> events = parseEvemu(evemuRecording);
    if (events.empty())
        return false;
    const auto micros = [](const input_event& e) { return qint64(e.input_event_sec) * 1000000 + e.input_event_usec; };
    std::vector<input_event> frame;
    qint64 frameTime = micros(events.front());
    for (const input_event& e : events) {
        // Records with equal times form one frame, written in one go when the time changes; the
        // last is written after the loop. A gap of 0.25 s at speed 2 sleeps 125 ms.
        if (micros(e) != frameTime && !frame.empty()) {
            if (!write(frame))
                return false;
            frame.clear();
            const double gap = double(micros(e) - frameTime) / 1e6 / speed;
            std::this_thread::sleep_for(std::chrono::microseconds(qint64(gap * 1e6)));
            frameTime = micros(e);
        }
        frame.push_back(e);
    }
    return write(frame);
}

void FakeEvdevNode::remove() {
    ::unlink(QFile::encodeName(path_).constData());
    if (fd_ >= 0)
        ::close(fd_);
    // Makes later writes return false and keeps the destructor from closing the descriptor a
    // second time.
    fd_ = -1;
}
