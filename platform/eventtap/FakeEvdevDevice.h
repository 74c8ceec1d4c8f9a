#pragma once
// Event devices for tests, where there is no /dev/input: a fake device folder holds FIFOs named like
// the kernel's nodes ("event3"), and the evdev reader opens them with FakeEvdevDevice::opener.
// A test writes the raw `struct input_event` records a keyboard would send through FakeEvdevNode,
// by hand or replayed from a recording in the evemu-record format; closing the node (without any
// other writer) is the device unplugged.
#include "platform/eventtap/EvdevDevice.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

class FakeEvdevDevice : public EvdevDevice {
public:
    struct Kind {
        bool keyboard = true;
        bool mouse = false;
    };
    // Opens a node of a fake folder as the kind `kinds` gives for its path (default: a keyboard).
    // The open itself is real, so a node this user may not read is refused with EACCES.
    static EvdevOpener opener(std::function<Kind(const QString& path)> kinds = {});

    FakeEvdevDevice(int fd, QString path, Kind kind) : fd_(fd), path_(std::move(path)), kind_(kind) {}
    ~FakeEvdevDevice() override;

    int fd() const override { return fd_; }
    QString name() const override { return path_; }
    bool isKeyboard() const override { return kind_.keyboard; }
    bool hasMouseButtons() const override { return kind_.mouse; }
    Read read(std::vector<input_event>& out) override;

private:
    int fd_;
    QString path_;
    Kind kind_;
    QByteArray partial_;  // the start of a record whose rest has not arrived yet
};

// The writing end of one node of a fake device folder.
class FakeEvdevNode {
public:
    // Makes the FIFO at path and holds it open for writing.
    explicit FakeEvdevNode(QString path);
    ~FakeEvdevNode();
    FakeEvdevNode(const FakeEvdevNode&) = delete;
    FakeEvdevNode& operator=(const FakeEvdevNode&) = delete;

    bool ok() const { return fd_ >= 0; }
    const QString& path() const { return path_; }

    bool write(const std::vector<input_event>& events);
    // One key change and its report frame, as a keyboard sends them (value 1 press, 0 release).
    bool key(int code, int value);
    // Replays a recording: its "E:" lines with the recorded gaps between the frames, divided by
    // `speed`. False when the text holds no event or a write fails.
    bool replay(const QByteArray& evemuRecording, double speed = 1.0);
    // Unplugged: the node leaves the folder and its stream ends.
    void remove();

    // The "E:" lines of an evemu recording as events (their times kept).
    static std::vector<input_event> parseEvemu(const QByteArray& recording);

private:
    QString path_;
    int fd_ = -1;
};
