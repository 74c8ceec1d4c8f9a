/*
 * Turns key and button events from the evdev nodes in one folder into TapEvents for a handler.
 * create() sets an inotify watch on the folder and opens the keyboards and mice there; after that
 * the caller keeps calling waitEvents(), which polls the wake, the watch and the devices together,
 * passes what it read through translate(), and rescans when the folder changed. Each open node
 * keeps which modifier keys are down on it, and modifierFlags() joins them over all nodes, so
 * Control on a keyboard counts for a click on a separate mouse.
 */
#include "platform/eventtap/EvdevEventTap.h"

#include "platform/foundation/PlatformLog.h"
#include "platform/foundation/Text.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Decides what translate() reports: a Modifier on press and release, a Plain key or MouseButton on
// press alone, an Ignored code not at all.
enum class KeyClass { Modifier, Plain, MouseButton, Ignored };

// The tap vocabulary of an evdev key code. Codes name physical keys, whatever the layout.
int tapKeyFor(int code, KeyClass* cls) {
    *cls = KeyClass::Modifier;
    switch (code) {
    case KEY_LEFTCTRL: return TapKey::leftControl;
    case KEY_RIGHTCTRL: return TapKey::rightControl;
    case KEY_LEFTSHIFT: return TapKey::leftShift;
    case KEY_RIGHTSHIFT: return TapKey::rightShift;
    case KEY_LEFTALT: return TapKey::leftOption;
    case KEY_RIGHTALT: return TapKey::rightOption;  // AltGr on most layouts
    case KEY_LEFTMETA: return TapKey::leftCommand;
    case KEY_RIGHTMETA: return TapKey::rightCommand;
    default: break;
    }
    if (code >= BTN_MOUSE && code <= BTN_TASK) {
        *cls = KeyClass::MouseButton;
        return TapKey::other;
    }
    // Below the buttons, and the keys after them (media keys ...); joystick, touch and tool
    // "buttons" in between are no key presses.
    if (code < BTN_MISC || (code >= KEY_OK && code < BTN_TRIGGER_HAPPY)) {
        *cls = KeyClass::Plain;
        return code == KEY_ESC ? TapKey::escape : TapKey::other;
    }
    *cls = KeyClass::Ignored;
    return TapKey::other;
}

// Must list the same codes as the switch in tapKeyFor(): a modifier missing here would still send
// FlagsChanged, but its flag would never show up in modifierFlags().
constexpr int kModifierCodes[] = {KEY_LEFTCTRL, KEY_RIGHTCTRL, KEY_LEFTSHIFT, KEY_RIGHTSHIFT,
                                  KEY_LEFTALT,  KEY_RIGHTALT,  KEY_LEFTMETA,  KEY_RIGHTMETA};

// Expects a name that passed isEventNode(): the number after "event", so that event2 sorts before
// event10, which text order would reverse.
int nodeNumber(const QString& name) { return name.mid(5).toInt(); }

}  // namespace

EvdevEventTap::EvdevEventTap() : EvdevEventTap(Options{}) {}

EvdevEventTap::EvdevEventTap(Options options) : options_(std::move(options)) {
    // An empty opener is replaced by the kernel one, so scan() may call options_.open unchecked.
    if (!options_.open)
        options_.open = [](const QString& path) { return Evdev::openNode(path); };
}

EvdevEventTap::~EvdevEventTap() {
    if (notify_ >= 0)
        ::close(notify_);
}

void EvdevEventTap::wake() { wake_.wake(); }

QStringList EvdevEventTap::openNodes() const {
    QStringList out;
    for (const Node& n : nodes_)
        out << n.path;
    return out;
}

bool EvdevEventTap::hasKeyboard() const {
    return std::any_of(nodes_.begin(), nodes_.end(), [](const Node& n) { return n.device->isKeyboard(); });
}

void EvdevEventTap::watchFolder() {
    if (notify_ < 0)
        notify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notify_ < 0)
        return;  // no notices: the devices present now are all we read
    const QByteArray folder = QFile::encodeName(options_.folder);
    // Nodes made or removed, and their owner or mode changed (udev sets them after making one).
    if (::inotify_add_watch(notify_, folder.constData(), IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_TO | IN_MOVED_FROM) >= 0) {
        watchingParent_ = false;
        return;
    }
    // No folder yet (no input device so far): wait for it to appear.
    const QByteArray parent = QFile::encodeName(QFileInfo(options_.folder).absolutePath());
    watchingParent_ = ::inotify_add_watch(notify_, parent.constData(), IN_CREATE | IN_MOVED_TO) >= 0;
}

Status EvdevEventTap::create() {
    nodes_.clear();
    skipped_.clear();
    if (notify_ >= 0)
        ::close(notify_);
    notify_ = -1;
    // The watch comes before the scan: a node made between the two then leaves a notice for
    // waitEvents() instead of being missed.
    watchFolder();
    if (!QFileInfo::exists(options_.folder))
        return Status::success();  // keyboards come with the folder
    if (DIR* dir = ::opendir(QFile::encodeName(options_.folder).constData()))
        ::closedir(dir);
    else
        return Error::posix(errno, options_.folder);
    const Scan s = scan();
    const bool keyboard = std::any_of(nodes_.begin(), nodes_.end(), [](const Node& n) { return n.device->isKeyboard(); });
    // A refusal counts only when no keyboard could be opened: with one readable keyboard and one
    // refused node, create() succeeds.
    if (!keyboard && s.refused > 0)
        return s.refusal;
    return Status::success();
}

// Opens nodes not yet open and leaves known ones alone, so it can run again after every notice. It
// does not drop nodes that have vanished; waitEvents() does that once their read reports them
// gone.
EvdevEventTap::Scan EvdevEventTap::scan() {
    Scan s;
    DIR* dir = ::opendir(QFile::encodeName(options_.folder).constData());
    if (!dir)
        return s;
    QStringList names;
    while (dirent* e = ::readdir(dir)) {
        const QString name = QFile::decodeName(e->d_name);
        if (Evdev::isEventNode(name))
            names << name;
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return nodeNumber(a) < nodeNumber(b); });

    for (const QString& name : names) {
        const QString path = options_.folder + QLatin1Char('/') + name;
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        // A path can come back as another device, say event5 unplugged and its number reused; a
        // different inode tells the two apart.
        const quint64 identity = quint64(st.st_ino);
        auto open = std::find_if(nodes_.begin(), nodes_.end(), [&](const Node& n) { return n.path == path; });
        if (open != nodes_.end()) {
            if (open->identity == identity)
                continue;
            nodes_.erase(open);  // the node was made anew: another device
        }
        const auto same = [&](const std::pair<QString, quint64>& p) { return p.first == path; };
        if (auto skip = std::find_if(skipped_.begin(), skipped_.end(), same); skip != skipped_.end()) {
            if (skip->second == identity)
                continue;
            skipped_.erase(skip);
        }
        Result<std::unique_ptr<EvdevDevice>> opened = options_.open(path);
        if (!opened) {
            const Error& e = opened.error();
            // A refused node is not put in skipped_, so the next scan tries it again, for instance
            // after the notice that its mode changed.
            if (e.domain == ErrorDomain::posix && (e.code == EACCES || e.code == EPERM)) {
                ++s.refused;
                s.refusal = e;
            }
            continue;  // gone meanwhile, or no input device
        }
        std::unique_ptr<EvdevDevice> device = std::move(opened).value();
        if (!device->isKeyboard() && !device->hasMouseButtons()) {
            // Remembered with its inode so that later scans need not open it again.
            skipped_.emplace_back(path, identity);
            continue;
        }
        Node node;
        node.path = path;
        node.identity = identity;
        node.device = std::move(device);
        if (node.device->isKeyboard())  // at the start, or plugged in later
            PlatformLog::write(QStringLiteral("鍵盤：開始讀取 ") + path + QStringLiteral("（") +
                               Text::replaceControlCharacters(node.device->name()) + QStringLiteral("）"));
        nodes_.push_back(std::move(node));
    }
    return s;
}

void EvdevEventTap::setEnabled(bool on) {
    // With the states cleared, the release of a key held across this call matches "not down" in
    // translate() and is dropped.
    enabled_ = on;
    // Keys released while nothing was read would stay "down" for ever; start afresh.
    for (Node& n : nodes_)
        n.down.fill(false);
}

quint64 EvdevEventTap::modifierFlags() const {
    quint64 flags = 0;
    for (const Node& n : nodes_)
        for (int code : kModifierCodes)
            if (n.down[code]) {
                KeyClass cls;
                flags |= TapFlag::ofKey(tapKeyFor(code, &cls));
            }
    return flags;
}

void EvdevEventTap::waitEvents(double seconds, const Handler& handler) {
    // Rounded to the nearest millisecond: 0.0016 s gives 2, 0.0004 s gives 0 (no wait); a negative
    // time waits without limit.
    const int timeoutMs = seconds < 0 ? -1 : int(seconds * 1000.0 + 0.5);
    // The wake, the folder's notices (fd -1 when there are none: poll skips it), the devices.
    std::vector<pollfd> fds;
    fds.reserve(nodes_.size() + 2);
    fds.push_back(pollfd{wake_.fd(), POLLIN, 0});
    fds.push_back(pollfd{notify_, POLLIN, 0});
    const size_t base = 2;
    for (const Node& n : nodes_)
        fds.push_back(pollfd{n.device->fd(), POLLIN, 0});
    // A timeout and a failed or interrupted poll both end the call without any event.
    if (::poll(fds.data(), fds.size(), timeoutMs) <= 0)
        return;
    if (fds[0].revents)
        wake_.clear();

    bool rescan = false;
    if (fds[1].revents) {
        alignas(inotify_event) char buf[4096];
        ssize_t n;
        while ((n = ::read(notify_, buf, sizeof buf)) > 0) {
            for (char* p = buf; p < buf + n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(p);
                if (ev->mask & IN_IGNORED)
                    watchingParent_ = true;  // the folder itself went away: watch for it again
                // Records vary in length: the fixed header plus len bytes of name.
                p += sizeof(inotify_event) + ev->len;
            }
        }
        rescan = true;
    }

    std::vector<input_event> events;
    std::vector<size_t> gone;
    for (size_t i = 0; i < nodes_.size(); ++i) {
        const short revents = fds[base + i].revents;
        // poll also sets error and hang-up bits nobody asked for, so an unplugged device gets here
        // and its read can report it gone.
        if (!revents)
            continue;
        events.clear();
        const EvdevDevice::Read r = nodes_[i].device->read(events);
        // Devices are read even while disabled, and the events dropped, so old presses do not pile
        // up and arrive on enabling. The handler runs inside the loop over nodes_ and must not
        // call create(), which clears them.
        if (enabled_)
            for (const input_event& e : events)
                translate(nodes_[i], e, handler);
        if (r == EvdevDevice::Read::gone || (revents & POLLNVAL))
            gone.push_back(i);
    }
    // From the back, so the remaining indices stay right: with 1 and 3 gone, erasing 1 first would
    // move 3 to 2.
    for (auto it = gone.rbegin(); it != gone.rend(); ++it)
        nodes_.erase(nodes_.begin() + std::ptrdiff_t(*it));

    if (rescan) {
        // The folder is watched before it is scanned, as in create(); nodes made before the watch
        // took hold are found by the scan.
        if (watchingParent_)
            watchFolder();
        scan();
    }
}

void EvdevEventTap::translate(Node& node, const input_event& e, const Handler& handler) {
    if (e.type != EV_KEY || e.code >= KEY_CNT)
        return;
    if (e.value != 0 && e.value != 1)
        return;  // auto-repeat: a held key is one press
    const bool press = e.value == 1;
    KeyClass cls;
    const int key = tapKeyFor(e.code, &cls);
    switch (cls) {
    case KeyClass::Ignored:
        return;
    case KeyClass::MouseButton:
        if (press) {
            // The middle and side buttons all become OtherMouseDown.
            const auto t = e.code == BTN_LEFT    ? TapEvent::Type::LeftMouseDown
                           : e.code == BTN_RIGHT ? TapEvent::Type::RightMouseDown
                                                 : TapEvent::Type::OtherMouseDown;
            handler(TapEvent{t, TapKey::other, modifierFlags()});
        }
        return;
    case KeyClass::Plain:
        if (press)
            handler(TapEvent{TapEvent::Type::KeyDown, key, modifierFlags()});
        return;
    case KeyClass::Modifier:
        if (press == node.down[e.code])
            return;  // a press already seen, or a release without a seen press
        // Stored before the handler is called, so the flags sent with a press include this key,
        // and those with its release lack it unless another device still holds it.
        node.down[e.code] = press;
        handler(TapEvent{TapEvent::Type::FlagsChanged, key, modifierFlags()});
        return;
    }
}
