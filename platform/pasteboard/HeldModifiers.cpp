/*
 * Tells whether a modifier key is down, asking the X server first and then the kernel's input
 * devices, and can wait for its release. The constructor opens both sources once, and now()
 * queries whichever of them opened.
 */
#include "platform/pasteboard/HeldModifiers.h"

#include "platform/foundation/Clock.h"

#include <QFile>

#include <xcb/xcb.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

constexpr int kModifierKeys[] = {KEY_LEFTCTRL, KEY_RIGHTCTRL, KEY_LEFTSHIFT, KEY_RIGHTSHIFT,
                                 KEY_LEFTALT,  KEY_RIGHTALT,  KEY_LEFTMETA,  KEY_RIGHTMETA};

}  // namespace

HeldModifiers::HeldModifiers(const QString& inputFolder) {
    display_ = xcb_connect(nullptr, nullptr);
    // xcb_connect returns an object even on failure, and that one must be disconnected too. A null
    // display_ then means that only the devices are asked.
    if (xcb_connection_has_error(display_)) {
        xcb_disconnect(display_);
        display_ = nullptr;
    }
    if (inputFolder.isEmpty())
        return;
    const QByteArray folder = QFile::encodeName(inputFolder);
    if (DIR* dir = ::opendir(folder.constData())) {
        while (dirent* e = ::readdir(dir)) {
            if (qstrncmp(e->d_name, "event", 5) != 0)
                continue;
            const QByteArray path = folder + '/' + e->d_name;
            // Devices that cannot be opened are left out. The list is not refreshed, so a keyboard
            // plugged in later is not seen.
            const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                devices_.push_back(fd);
        }
        ::closedir(dir);
    }
}

HeldModifiers::~HeldModifiers() {
    if (display_)
        xcb_disconnect(display_);
    for (int fd : devices_)
        ::close(fd);
}

bool HeldModifiers::now() {
    if (display_ && heldOnDisplay(display_))
        return true;
    for (int fd : devices_) {
        // One bit per key code: KEY_LEFTCTRL, 29, is bit 5 of byte 3.
        unsigned char keys[KEY_MAX / 8 + 1] = {};
        if (::ioctl(fd, EVIOCGKEY(sizeof keys), keys) < 0)
            continue;  // no keys, or gone meanwhile
        for (int k : kModifierKeys)
            if (keys[k / 8] & (1 << (k % 8)))
                return true;
    }
    return false;
}

bool HeldModifiers::heldOnDisplay(xcb_connection_t* c) {
    auto* map = xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
    auto* keys = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr);
    bool held = false;
    if (map && keys) {
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map);
        const int n = xcb_get_modifier_mapping_keycodes_length(map);
        for (int i = 0; i < n && !held; ++i) {
            const xcb_keycode_t k = codes[i];
            // The map lists the keycodes of eight modifiers in turn, Shift, Lock, Control and so
            // on. With 4 keycodes each, indexes 4 to 7 are row 1, Lock.
            if (i / map->keycodes_per_modifier == 1)  // Caps Lock stays "held" while it is on
                continue;
            // Keycode 0 marks an unused slot.
            held = k && (keys->keys[k / 8] & (1 << (k % 8)));
        }
    }
    free(map);
    free(keys);
    return held;
}

// Polls every 10 ms. Gives true once the keys are up, at once and without logging if they already
// were, and false when the limit passes or a stop is requested first.
bool HeldModifiers::waitUntilUp(const std::function<bool()>& held, double limit, std::stop_token st,
                                const std::function<void(const QString&)>& log) {
    if (!held())
        return true;
    const double from = Clock::uptime();
    bool up = false;
    while (Clock::uptime() - from < limit && !st.stop_requested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!held()) {
            up = true;
            break;
        }
    }
    if (log)
        log(QStringLiteral("貼上按鍵：等使用者放開修飾鍵 ") + QString::number(qint64((Clock::uptime() - from) * 1000)) +
            QStringLiteral(" 毫秒") + (up ? QString() : QStringLiteral("，仍按著，照樣送出")));
    return up;
}
