// glib first: gio names members like Qt's keyword macros.
#include <gio/gio.h>

#include "platform/pasteboard/WaylandKeyboard.h"

#include <QFile>

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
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

// The evdev codes of Control, Shift and V in the desktop's keyboard map, which XWayland mirrors
// (X key codes are evdev codes plus 8); the US layout's when there is no X display.
void keyCodes(int out[3]) {
    out[0] = KEY_LEFTCTRL;
    out[1] = KEY_LEFTSHIFT;
    out[2] = KEY_V;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(c)) {
        xcb_key_symbols_t* syms = xcb_key_symbols_alloc(c);
        const quint32 keysyms[3] = {kControlL, kShiftL, kV};
        for (int i = 0; i < 3 && syms; ++i) {
            xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms, keysyms[i]);
            if (codes && codes[0] > 8)
                out[i] = codes[0] - 8;
            free(codes);
        }
        if (syms)
            xcb_key_symbols_free(syms);
    }
    xcb_disconnect(c);
}

// One call of the portal that answers through a Request object: `args` makes its arguments around
// the options, which hold a handle token (and what `args` adds); the Response signal on the request's path is awaited (at most `limit` seconds). The response
// code (0 granted, 1 cancelled by the user, 2 other) and its results (owned, may be null).
struct PortalAnswer {
    guint32 code = 2;
    GVariant* results = nullptr;
    ~PortalAnswer() {
        if (results)
            g_variant_unref(results);
    }
};

Status portalRequest(GDBusConnection* bus, const char* method, const std::function<GVariant*(GVariantBuilder* options)>& args,
                     double limit, std::stop_token st, PortalAnswer* answer) {
    static int counter = 0;
    const QByteArray token = QByteArrayLiteral("shuojian") + QByteArray::number(++counter);
    QByteArray sender = QByteArray(g_dbus_connection_get_unique_name(bus)).mid(1);
    sender.replace('.', '_');
    const QByteArray path = "/org/freedesktop/portal/desktop/request/" + sender + '/' + token;

    struct Wait {
        bool got = false;
        PortalAnswer* answer;
    } wait{false, answer};
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    // Subscribed before the call, so an answer given at once is not missed.
    const guint sub = g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Request", "Response", path.constData(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer data) {
            auto* w = static_cast<Wait*>(data);
            guint32 code = 2;
            GVariant* results = nullptr;
            g_variant_get(params, "(u@a{sv})", &code, &results);
            w->answer->code = code;
            w->answer->results = results;
            w->got = true;
        },
        &wait, nullptr);

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.constData()));
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                                  "org.freedesktop.portal.RemoteDesktop", method,
                                                  args(&options), G_VARIANT_TYPE("(o)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    Status out = Status::success();
    if (!reply) {
        out = waylandError(2, QStringLiteral("portal %1: %2").arg(QString::fromLatin1(method), QString::fromUtf8(err ? err->message : "")));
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
            out = waylandError(3, QStringLiteral("portal %1: no answer").arg(QString::fromLatin1(method)));
    }
    g_dbus_connection_signal_unsubscribe(bus, sub);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
    return out;
}

}  // namespace

WaylandKeyboard::WaylandKeyboard() : WaylandKeyboard(Options{}) {}

WaylandKeyboard::WaylandKeyboard(Options options) : options_(std::move(options)) {}

WaylandKeyboard::~WaylandKeyboard() {
    if (uinput_) {
        const int fd = libevdev_uinput_get_fd(uinput_);
        libevdev_uinput_destroy(uinput_);
        ::close(fd);
    }
}

QString WaylandKeyboard::lastRoad() const {
    std::lock_guard lk(m_);
    return lastRoad_;
}

Status WaylandKeyboard::paste(bool terminal, std::stop_token st) {
    std::lock_guard lk(m_);
    lastRoad_.clear();
    Status s = pasteUinput(terminal);
    if (s) {
        lastRoad_ = QStringLiteral("uinput");
        return s;
    }
    if (!options_.portal)
        return s;
    s = pastePortal(terminal, st);
    if (s)
        lastRoad_ = QStringLiteral("portal");
    return s;
}

Status WaylandKeyboard::pasteUinput(bool terminal) {
    if (!uinput_) {
        if (uinputRefused_)
            return waylandError(1, QStringLiteral("cannot write %1").arg(options_.uinput));
        const int fd = ::open(QFile::encodeName(options_.uinput).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            uinputRefused_ = true;  // the device's owner and mode do not change while we run
            return Error::posix(errno, options_.uinput);
        }
        keyCodes(codes_);
        libevdev* dev = libevdev_new();
        libevdev_set_name(dev, "Shuojian paste keyboard");
        libevdev_enable_event_type(dev, EV_KEY);
        for (int code : codes_)
            libevdev_enable_event_code(dev, EV_KEY, unsigned(code), nullptr);
        const int rc = libevdev_uinput_create_from_device(dev, fd, &uinput_);
        libevdev_free(dev);
        if (rc < 0) {
            ::close(fd);
            uinput_ = nullptr;
            uinputRefused_ = true;
            return Error::posix(-rc, options_.uinput);
        }
        // The desktop takes up a new keyboard when it hears of it; keys before that are lost.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const auto key = [&](int code, int value) {
        return libevdev_uinput_write_event(uinput_, EV_KEY, unsigned(code), value) == 0 &&
               libevdev_uinput_write_event(uinput_, EV_SYN, SYN_REPORT, 0) == 0;
    };
    bool ok = key(codes_[0], 1);
    if (ok && terminal)
        ok = key(codes_[1], 1);
    if (ok)
        ok = key(codes_[2], 1) && key(codes_[2], 0);
    // Release what was pressed even after a failure, so no modifier stays stuck.
    if (terminal)
        ok = key(codes_[1], 0) && ok;
    ok = key(codes_[0], 0) && ok;
    if (!ok)
        return waylandError(4, QStringLiteral("the virtual keyboard refused a key"));
    return Status::success();
}

Status WaylandKeyboard::startPortal(std::stop_token st) {
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
        g_clear_error(&err);
        portalRefused_ = true;
        return waylandError(2, QStringLiteral("no session bus"));
    }
    PortalAnswer created;
    Status s = portalRequest(
        bus, "CreateSession",
        [](GVariantBuilder* options) {
            g_variant_builder_add(options, "{sv}", "session_handle_token", g_variant_new_string("shuojian"));
            return g_variant_new("(a{sv})", options);
        },
        5, st, &created);
    const gchar* session = nullptr;
    if (s && (created.code != 0 || !created.results ||
              !g_variant_lookup(created.results, "session_handle", "&s", &session)))
        s = waylandError(5, QStringLiteral("portal CreateSession: answer %1").arg(created.code));
    if (!s) {
        g_object_unref(bus);
        portalRefused_ = true;
        return s;
    }
    const QByteArray handle(session);
    PortalAnswer selected;
    s = portalRequest(
        bus, "SelectDevices",
        [&handle](GVariantBuilder* options) {
            g_variant_builder_add(options, "{sv}", "types", g_variant_new_uint32(kPortalKeyboard));
            return g_variant_new("(oa{sv})", handle.constData(), options);
        },
        5, st, &selected);
    if (s && selected.code != 0)
        s = waylandError(5, QStringLiteral("portal SelectDevices: answer %1").arg(selected.code));
    PortalAnswer started;
    if (s)
        s = portalRequest(
            bus, "Start",
            [&handle](GVariantBuilder* options) { return g_variant_new("(osa{sv})", handle.constData(), "", options); },
            options_.portalAnswerLimit, st, &started);
    guint32 devices = 0;
    if (s && (started.code != 0 || !started.results || !g_variant_lookup(started.results, "devices", "u", &devices) ||
              !(devices & kPortalKeyboard)))
        s = waylandError(6, QStringLiteral("portal Start: answer %1, devices %2").arg(started.code).arg(devices));
    g_object_unref(bus);
    if (!s) {
        portalRefused_ = true;  // the user said no (or nobody answered): not asked again this run
        return s;
    }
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
    const auto key = [&](quint32 keysym, guint32 state) {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.RemoteDesktop",
            "NotifyKeyboardKeysym", g_variant_new("(oa{sv}iu)", session.constData(), &b, gint32(keysym), state), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &err);
        if (reply)
            g_variant_unref(reply);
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
        return waylandError(8, QStringLiteral("the portal refused a key"));
    }
    return Status::success();
}
