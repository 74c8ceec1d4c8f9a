// glib first: gio names members like Qt's keyword macros.
#include <gio/gio.h>

#include "platform/pasteboard/WaylandKeyboard.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/PlatformLog.h"
#include "platform/foundation/Text.h"
#include "platform/pasteboard/HeldModifiers.h"

#include <QFile>

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <thread>
#include <unistd.h>

namespace {

constexpr quint32 kControlL = 0xffe3;
constexpr quint32 kShiftL = 0xffe1;
constexpr quint32 kV = 'v';
constexpr int kPortalKeyboard = 1;  // the portal's device type "keyboard"

Error waylandError(int code, const QString& message) { return Error(WaylandKeyboard::kDomain, code, message); }

// "<what>: <the C library's text for err>" in English whatever the locale (log lines never
// depend on it), and the errno.
Error linuxError(int err, const QString& what) {
    const char* text = strerrordesc_np(err);
    return Error(ErrorDomain::posix, err,
                 what + QStringLiteral(": ") + (text ? QString::fromLatin1(text) : QStringLiteral("error %1").arg(err)));
}

// The evdev codes of Control, Shift and V in the desktop's keyboard map, which XWayland mirrors
// (X key codes are evdev codes plus 8); the US layout's when there is no X display.
std::array<int, 3> keyCodes() {
    std::array<int, 3> out = {KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_V};
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(c)) {
        xcb_key_symbols_t* syms = xcb_key_symbols_alloc(c);
        const quint32 keysyms[3] = {kControlL, kShiftL, kV};
        for (int i = 0; i < 3 && syms; ++i) {
            xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms, keysyms[i]);
            if (codes && codes[0] > 8)
                out[size_t(i)] = codes[0] - 8;
            free(codes);
        }
        if (syms)
            xcb_key_symbols_free(syms);
    }
    xcb_disconnect(c);
    return out;
}

class UinputKeyboard : public VirtualKeyboard {
public:
    UinputKeyboard(libevdev_uinput* device, int fd) : device_(device), fd_(fd) {}
    ~UinputKeyboard() override {
        libevdev_uinput_destroy(device_);
        ::close(fd_);
    }
    int key(int code, bool down) override {
        int rc = libevdev_uinput_write_event(device_, EV_KEY, unsigned(code), down ? 1 : 0);
        if (rc == 0)
            rc = libevdev_uinput_write_event(device_, EV_SYN, SYN_REPORT, 0);
        return rc < 0 ? -rc : 0;
    }
    QString node() const override {
        const char* n = libevdev_uinput_get_devnode(device_);
        return n ? QFile::decodeName(n) : QString();
    }

private:
    libevdev_uinput* device_;
    int fd_;
};

// One call of the portal that answers through a Request object: `args` makes its arguments around
// the options, which hold a handle token (and what `args` adds); the Response signal on the
// request's path is awaited (at most `limit` seconds). On success: the response code (0 granted,
// 1 cancelled by the user, 2 other) and its results (owned, never null).
struct PortalAnswer {
    guint32 code = 2;
    GVariant* results = nullptr;
    ~PortalAnswer() {
        if (results)
            g_variant_unref(results);
    }
};

// Why a road of the portal failed: a word for the log line (and the report) and the detail.
struct PortalFailure {
    int code;
    const char* reason;  // no_bus, no_portal, no_answer, bad_reply, refused, failed, no_keyboard, key_refused
    QString detail;
};

std::optional<PortalFailure> portalRequest(GDBusConnection* bus, const char* method,
                                           const std::function<GVariant*(GVariantBuilder* options)>& args, double limit,
                                           std::stop_token st, PortalAnswer* answer) {
    static std::atomic<int> counter = 0;
    const QByteArray token = QByteArrayLiteral("shuojian") + QByteArray::number(++counter);
    QByteArray sender = QByteArray(g_dbus_connection_get_unique_name(bus)).mid(1);
    sender.replace('.', '_');
    const QByteArray path = "/org/freedesktop/portal/desktop/request/" + sender + '/' + token;

    struct Wait {
        bool got = false;
        bool malformed = false;
        PortalAnswer* answer;
    } wait{false, false, answer};
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    // Subscribed before the call, so an answer given at once is not missed.
    const guint sub = g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Request", "Response", path.constData(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer data) {
            auto* w = static_cast<Wait*>(data);
            w->got = true;
            // A peer may send anything: only the documented shape is read.
            if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) {
                w->malformed = true;
                return;
            }
            g_variant_get(params, "(u@a{sv})", &w->answer->code, &w->answer->results);
        },
        &wait, nullptr);

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.constData()));
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                                  "org.freedesktop.portal.RemoteDesktop", method, args(&options),
                                                  G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    std::optional<PortalFailure> out;
    if (!reply) {
        out = PortalFailure{2, "no_portal",
                            QString::fromLatin1(method) + QStringLiteral(": ") + QString::fromUtf8(err ? err->message : "")};
        g_clear_error(&err);
    } else {
        g_variant_unref(reply);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(qint64(limit * 1000));
        GSource* tick = g_timeout_source_new(100);  // wakes the wait to look at the clock and the stop
        g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
        g_source_attach(tick, ctx);
        while (!wait.got && !st.stop_requested() && std::chrono::steady_clock::now() < until)
            g_main_context_iteration(ctx, TRUE);
        g_source_destroy(tick);
        g_source_unref(tick);
        if (!wait.got)
            out = PortalFailure{3, "no_answer", QString::fromLatin1(method) + QStringLiteral(": no answer")};
        else if (wait.malformed)
            out = PortalFailure{10, "bad_reply", QString::fromLatin1(method) + QStringLiteral(": a Response that is not (ua{sv})")};
        else if (answer->code != 0)
            out = PortalFailure{5, answer->code == 1 ? "refused" : "failed",
                                QString::fromLatin1(method) + QStringLiteral(": answer %1").arg(answer->code)};
    }
    g_dbus_connection_signal_unsubscribe(bus, sub);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
    return out;
}

// The session's handle from CreateSession's results: a string (or object path) that is a valid
// object path; empty for anything else.
QByteArray sessionHandle(GVariant* results) {
    GVariant* v = g_variant_lookup_value(results, "session_handle", nullptr);
    QByteArray handle;
    if (v && (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH))) {
        const gchar* s = g_variant_get_string(v, nullptr);
        if (g_variant_is_object_path(s))
            handle = s;
    }
    if (v)
        g_variant_unref(v);
    return handle;
}

}  // namespace

WaylandKeyboard::WaylandKeyboard() : WaylandKeyboard(Options{}) {}

WaylandKeyboard::WaylandKeyboard(Options options) : options_(std::move(options)) {
    if (!options_.makeDevice)
        options_.makeDevice = &WaylandKeyboard::makeUinputKeyboard;
    if (!options_.log)
        options_.log = &PlatformLog::write;
}

WaylandKeyboard::~WaylandKeyboard() = default;

void WaylandKeyboard::log(const QString& line) const { options_.log(line); }

QString WaylandKeyboard::lastRoad() const {
    std::lock_guard lk(m_);
    return lastRoad_;
}

bool WaylandKeyboard::typingShut() const { return uinputShut_ && (portalRefused_ || !options_.portal); }

Result<std::unique_ptr<VirtualKeyboard>> WaylandKeyboard::makeUinputKeyboard(const QString& uinput,
                                                                               const std::array<int, 3>& codes) {
    const int fd = ::open(QFile::encodeName(uinput).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return linuxError(errno, uinput);
    libevdev* dev = libevdev_new();
    libevdev_set_name(dev, "Shuojian paste keyboard");
    libevdev_enable_event_type(dev, EV_KEY);
    for (int code : codes)
        libevdev_enable_event_code(dev, EV_KEY, unsigned(code), nullptr);
    libevdev_uinput* made = nullptr;
    const int rc = libevdev_uinput_create_from_device(dev, fd, &made);
    libevdev_free(dev);
    if (rc < 0) {
        ::close(fd);
        return linuxError(-rc, uinput + QStringLiteral(" (making the keyboard)"));
    }
    return std::unique_ptr<VirtualKeyboard>(std::make_unique<UinputKeyboard>(made, fd));
}

void WaylandKeyboard::prepare() {
    std::unique_lock lk(m_, std::try_to_lock);
    if (!lk.owns_lock() || device_)
        return;
    (void)makeDevice(true);
}

Status WaylandKeyboard::makeDevice(bool ahead) {
    if (device_)
        return Status::success();
    // Read once: the desktop's map asked over the X connection for every failed try would cost
    // more than the try.
    if (!codes_)
        codes_ = keyCodes();
    Result<std::unique_ptr<VirtualKeyboard>> made = options_.makeDevice(options_.uinput, *codes_);
    if (!made) {
        uinputShut_ = true;
        const Error& e = made.error();
        const QString why = Text::replaceControlCharacters(e.message) + QStringLiteral(" (errno %1)").arg(e.code);
        // Tried at every finish and paste: told once per change.
        if (why != uinputLogged_)
            log(QStringLiteral("貼上按鍵：uinput 開不了：") + why);
        uinputLogged_ = why;
        return e;
    }
    device_ = std::move(made).value();
    madeAt_ = Clock::uptime();
    uinputShut_ = false;
    uinputLogged_.clear();
    log(QStringLiteral("貼上按鍵：uinput 鍵盤已建好（") + (ahead ? QStringLiteral("預先") : QStringLiteral("貼上時")) +
        QStringLiteral("，") + Text::replaceControlCharacters(device_->node()) + QStringLiteral("）"));
    return Status::success();
}

Status WaylandKeyboard::paste(bool terminal, double modifierWait, std::stop_token st) {
    std::lock_guard lk(m_);
    lastRoad_.clear();
    if (options_.modifierHeld) {
        HeldModifiers::waitUntilUp(options_.modifierHeld, modifierWait, st, options_.log);
    } else {
        HeldModifiers held(options_.inputFolder);
        HeldModifiers::waitUntilUp([&held] { return held.now(); }, modifierWait, st, options_.log);
    }

    const Status made = makeDevice(false);
    if (made) {
        // A failed write is no reason to try the portal: part of the keystroke may have gone.
        Status typed = typeUinput(terminal, st);
        if (typed) {
            lastRoad_ = QStringLiteral("uinput");
            log(QStringLiteral("貼上按鍵：Wayland 視窗走 uinput"));
        }
        return typed;
    }
    Status s = options_.portal ? pastePortal(terminal, st)
                               : Status(waylandError(7, QStringLiteral("the remote-desktop portal is not used")));
    if (s) {
        lastRoad_ = QStringLiteral("portal");
        log(QStringLiteral("貼上按鍵：Wayland 視窗走 portal"));
        return s;
    }
    // One line per paste with both reasons: the detailed ones are written when they change,
    // and may have left the log's tail by now.
    log(QStringLiteral("貼上按鍵：Wayland 視窗沒打成（uinput errno=%1，portal 原因=%2）")
            .arg(made.error().code)
            .arg(options_.portal ? portalWhy_ : QStringLiteral("off")));
    // Both reasons: the uinput one would otherwise be lost behind the portal's.
    const QString both = QStringLiteral("uinput: ") + made.error().message + QStringLiteral("; portal: ") + s.error().message;
    return waylandError(typingShut() ? kNoRoad : int(s.error().code), both);
}

Status WaylandKeyboard::typeUinput(bool terminal, std::stop_token st) {
    // Made just now: give the desktop its moment to take the new keyboard up.
    while (Clock::uptime() - madeAt_ < options_.takeUp && !st.stop_requested())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int failed = 0;
    const auto key = [&](int code, bool down) {
        if (!failed)
            failed = device_->key(code, down);
        return failed == 0;
    };
    const std::array<int, 3>& c = *codes_;
    const bool ok = key(c[0], true) && (!terminal || key(c[1], true)) && key(c[2], true) && key(c[2], false) &&
                    (!terminal || key(c[1], false)) && key(c[0], false);
    if (ok)
        return Status::success();
    // Whatever went down stays down (and V repeats) until the device goes: the kernel releases
    // a destroyed device's keys. The next paste makes a new one.
    const QString node = device_->node();
    device_.reset();
    const Error e = linuxError(failed, node.isEmpty() ? QStringLiteral("the virtual keyboard") : node);
    log(QStringLiteral("貼上按鍵：uinput 寫入失敗：") + Text::replaceControlCharacters(e.message) +
        QStringLiteral(" (errno %1)，鍵盤已拆掉，下次重建").arg(failed));
    return waylandError(kWriteFailed, QStringLiteral("the virtual keyboard refused a key: ") + e.message);
}

Status WaylandKeyboard::startPortal(std::stop_token st) {
    const auto refuse = [this](const PortalFailure& f) {
        portalRefused_ = true;  // the user said no (or nobody answered): not asked again this run
        portalWhy_ = QLatin1String(f.reason);
        log(QStringLiteral("貼上按鍵：portal 不能用 原因=") + QLatin1String(f.reason) + QStringLiteral("：") +
            Text::replaceControlCharacters(f.detail));
        return waylandError(f.code, QStringLiteral("portal ") + f.detail);
    };
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
        const QString detail = QString::fromUtf8(err ? err->message : "");
        g_clear_error(&err);
        return refuse(PortalFailure{2, "no_bus", QStringLiteral("no session bus: ") + detail});
    }
    // Every value the portal returns is checked for its type before use; anything else is a
    // refusal.
    PortalAnswer created;
    std::optional<PortalFailure> f = portalRequest(
        bus, "CreateSession",
        [](GVariantBuilder* options) {
            g_variant_builder_add(options, "{sv}", "session_handle_token", g_variant_new_string("shuojian"));
            return g_variant_new("(a{sv})", options);
        },
        5, st, &created);
    QByteArray handle;
    if (!f) {
        handle = sessionHandle(created.results);
        if (handle.isEmpty())
            f = PortalFailure{10, "bad_reply", QStringLiteral("CreateSession: no session_handle that is an object path")};
    }
    PortalAnswer selected;
    if (!f)
        f = portalRequest(
            bus, "SelectDevices",
            [&handle](GVariantBuilder* options) {
                g_variant_builder_add(options, "{sv}", "types", g_variant_new_uint32(kPortalKeyboard));
                return g_variant_new("(oa{sv})", handle.constData(), options);
            },
            5, st, &selected);
    PortalAnswer started;
    if (!f)
        f = portalRequest(
            bus, "Start",
            [&handle](GVariantBuilder* options) { return g_variant_new("(osa{sv})", handle.constData(), "", options); },
            options_.portalAnswerLimit, st, &started);
    if (!f) {
        GVariant* devices = g_variant_lookup_value(started.results, "devices", G_VARIANT_TYPE_UINT32);
        if (!devices)
            f = PortalFailure{10, "bad_reply", QStringLiteral("Start: no devices of type u")};
        else if (!(g_variant_get_uint32(devices) & kPortalKeyboard))
            f = PortalFailure{6, "no_keyboard", QStringLiteral("Start: devices %1").arg(g_variant_get_uint32(devices))};
        if (devices)
            g_variant_unref(devices);
    }
    g_object_unref(bus);
    if (f)
        return refuse(*f);
    portalSession_ = QString::fromUtf8(handle);
    return Status::success();
}

Status WaylandKeyboard::pastePortal(bool terminal, std::stop_token st) {
    if (portalRefused_)
        return waylandError(7, QStringLiteral("the remote-desktop portal is not available"));
    if (portalSession_.isEmpty()) {
        if (Status s = startPortal(st); !s)
            return s;
    }
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
        g_clear_error(&err);
        return waylandError(2, QStringLiteral("no session bus"));
    }
    const QByteArray session = portalSession_.toUtf8();
    QString refusal;
    const auto key = [&](quint32 keysym, guint32 state) {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.RemoteDesktop",
            "NotifyKeyboardKeysym", g_variant_new("(oa{sv}iu)", session.constData(), &b, gint32(keysym), state), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &err);
        if (reply)
            g_variant_unref(reply);
        else if (refusal.isEmpty())
            refusal = QString::fromUtf8(err ? err->message : "");
        g_clear_error(&err);
        return reply != nullptr;
    };
    bool ok = key(kControlL, 1);
    if (ok && terminal)
        ok = key(kShiftL, 1);
    if (ok)
        ok = key(kV, 1) && key(kV, 0);
    if (terminal)
        ok = key(kShiftL, 0) && ok;
    ok = key(kControlL, 0) && ok;
    g_object_unref(bus);
    if (!ok) {
        portalSession_.clear();  // the session may have been closed: ask for a new one next time
        portalWhy_ = QStringLiteral("key_refused");
        log(QStringLiteral("貼上按鍵：portal 不能用 原因=key_refused：NotifyKeyboardKeysym: ") +
            Text::replaceControlCharacters(refusal));
        return waylandError(8, QStringLiteral("the portal refused a key: ") + refusal);
    }
    return Status::success();
}
