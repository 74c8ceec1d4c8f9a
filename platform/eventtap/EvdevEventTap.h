#pragma once
// The global tap in a Wayland session, where the display server tells no client about another's
// keys: the keyboards' event devices read directly (evdev), next to the compositor. Devices are
// opened read-only and never grabbed, so every key still reaches the desktop; keyboards that come
// and go are followed through the device folder's notices. Reading them needs read access to the
// nodes (the "input" group on Debian): without it create() fails, as a tap without permission.
//
// Mouse buttons are read too, from the mice's nodes, so a click between two taps spoils the pair as
// it does on X11; motion is masked in the kernel and never wakes the reader.
#include "platform/eventtap/EvdevDevice.h"
#include "platform/eventtap/EventTap.h"
#include "platform/eventtap/WakeFd.h"

#include <QStringList>

#include <array>
#include <vector>

class EvdevEventTap : public EventTap {
public:
    struct Options {
        QString folder = Evdev::kInputFolder;
        EvdevOpener open;  // default: Evdev::openNode
    };

    EvdevEventTap();
    explicit EvdevEventTap(Options options);
    ~EvdevEventTap() override;
    EvdevEventTap(const EvdevEventTap&) = delete;
    EvdevEventTap& operator=(const EvdevEventTap&) = delete;

    // Opens every keyboard and mouse in the folder and starts watching it. Fails when the folder
    // cannot be read, or when a device was refused for lack of permission and no keyboard is open.
    Status create() override;
    void setEnabled(bool on) override;
    void waitEvents(double seconds, const Handler& handler) override;
    void wake() override;

    // The nodes open now, in the order they were opened (tests, logs).
    QStringList openNodes() const;
    // A keyboard is open among them.
    bool hasKeyboard() const override;

private:
    struct Node {
        QString path;
        quint64 identity = 0;  // device and inode of the node, so a node made anew is a new device
        std::unique_ptr<EvdevDevice> device;
        std::array<bool, KEY_CNT> down{};  // keys whose press was seen and whose release is to come
    };
    struct Scan {
        int refused = 0;  // nodes this user may not read
        Error refusal;
    };

    Scan scan();
    void watchFolder();
    void translate(Node& node, const input_event& e, const Handler& handler);
    quint64 modifierFlags() const;

    Options options_;
    std::vector<Node> nodes_;
    std::vector<std::pair<QString, quint64>> skipped_;  // nodes that are neither keyboards nor mice
    WakeFd wake_;
    int notify_ = -1;                                   // inotify on the folder
    bool watchingParent_ = false;                       // the folder did not exist yet
    bool enabled_ = false;
};
