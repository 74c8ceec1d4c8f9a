/*
 * Answers workspace questions over one lazily opened X connection, which is replaced once it has
 * failed. A query finds the active window, steps from a window manager's frame to the client
 * inside it, and reads that client's properties and process facts into a RunningApp. Activation
 * and the end-of-process check later work from the window, pid and start time stored there. The
 * mutex guards the connection and root window: public methods take it before connecting, and the
 * private helpers expect it held.
 */
#include "platform/workspace/X11Workspace.h"

#include "platform/foundation/AppInfo.h"
#include "platform/workspace/ProcessInfo.h"

#include <QList>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

// xcb allocates replies with malloc, so they must go back through free, not delete.
struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

}  // namespace

X11Workspace::~X11Workspace() {
    if (conn_)
        xcb_disconnect(conn_);
}

QString X11Workspace::ownBundleId() const { return AppInfo::bundleId(); }

bool X11Workspace::connect() {
    if (conn_ && !xcb_connection_has_error(conn_))
        return true;
    // A connection in the error state never recovers, but it still has to be disconnected to
    // release its memory.
    if (conn_)
        xcb_disconnect(conn_);
    conn_ = nullptr;
    int screenNo = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNo);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Steps to the screen the display name selects: ":0.1" gives screenNo 1, so one step.
    for (int i = 0; i < screenNo && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(c);
        return false;
    }
    // Members are set only after every check has passed, so a failed attempt leaves conn_ null and
    // the next call tries again.
    conn_ = c;
    root_ = it.data->root;
    return true;
}

// The 0 for only_if_exists makes the server create a missing atom, so NONE comes back only when
// the request itself fails. Each call is a round trip.
quint32 X11Workspace::atom(const char* name) {
    Reply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, uint16_t(strlen(name)), name), nullptr));
    return r ? r->atom : quint32(XCB_ATOM_NONE);
}

namespace {

// Reads a property; the reply is null when the window is gone, its type NONE when the property
// is absent.
Reply<xcb_get_property_reply_t> property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop,
                                         xcb_atom_t type, uint32_t longs) {
    // The length is counted in 32-bit units: 256 asks for at most 1024 bytes. The first 0 keeps
    // the property from being deleted by the read.
    return Reply<xcb_get_property_reply_t>(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, type, 0, longs), nullptr));
}

std::optional<quint32> cardinal(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
    auto r = property(c, w, prop, type, 1);
    // When the property has another type than requested, the server reports the real type with an
    // empty value; the length check turns that away before the value is read.
    if (!r || r->type == XCB_ATOM_NONE || r->format != 32 || xcb_get_property_value_length(r.get()) < 4)
        return std::nullopt;
    return *static_cast<const quint32*>(xcb_get_property_value(r.get()));
}

QByteArray bytes(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop) {
    auto r = property(c, w, prop, XCB_GET_PROPERTY_TYPE_ANY, 256);
    if (!r || r->type == XCB_ATOM_NONE || r->format != 8)
        return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(r.get())),
                      xcb_get_property_value_length(r.get()));
}

}  // namespace

quint32 X11Workspace::activeWindow() {
    // A window manager that publishes the active window is the authority, including "none".
    auto r = property(conn_, root_, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 1);
    if (r && r->type != XCB_ATOM_NONE) {
        // A malformed value counts as no active window and does not fall through to the keyboard
        // focus.
        if (r->format != 32 || xcb_get_property_value_length(r.get()) < 4)
            return 0;
        return *static_cast<const quint32*>(xcb_get_property_value(r.get()));
    }
    // No such window manager: the window holding the keyboard focus is the one in front.
    Reply<xcb_get_input_focus_reply_t> f(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    if (!f)
        return 0;
    xcb_window_t w = f->focus;
    if (w == XCB_NONE)
        return 0;
    if (w == XCB_INPUT_FOCUS_POINTER_ROOT || w == root_) {
        // Focus follows the pointer: the top-level under it.
        Reply<xcb_query_pointer_reply_t> p(xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, root_), nullptr));
        // The child is the root's direct child under the pointer, or 0 when the pointer is over
        // the bare root.
        return p ? p->child : 0;
    }
    // Climb to the top-level window (the child of the root).
    for (int depth = 0; depth < 64; ++depth) {
        // Focus often sits on an inner widget. With root > frame > client > entry, w goes from
        // entry to client to frame, whose parent is the root, so the frame is returned. The bound
        // of 64 keeps a tree that changes meanwhile from holding the loop.
        Reply<xcb_query_tree_reply_t> t(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, w), nullptr));
        if (!t)
            return 0;
        if (t->parent == root_ || t->parent == XCB_NONE)
            return w;
        w = t->parent;
    }
    return 0;
}

// Searches the window itself, then its children, then its grandchildren, and takes the first one
// marked as a client. Deeper levels are not searched.
quint32 X11Workspace::clientWindowOf(quint32 window) {
    // A reparenting window manager wraps the client in frames; the client carries WM_STATE.
    const xcb_atom_t wmState = atom("WM_STATE");
    const xcb_atom_t pidAtom = atom("_NET_WM_PID");
    auto marked = [&](xcb_window_t w) {
        // A length of 0 fetches no data; the reply's type alone tells whether the property exists.
        auto s = property(conn_, w, wmState, XCB_GET_PROPERTY_TYPE_ANY, 0);
        if (s && s->type != XCB_ATOM_NONE)
            return true;
        auto p = property(conn_, w, pidAtom, XCB_ATOM_CARDINAL, 0);
        return p && p->type != XCB_ATOM_NONE;
    };
    if (marked(window))
        return window;
    Reply<xcb_query_tree_reply_t> t(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, window), nullptr));
    if (!t)
        return window;
    const xcb_window_t* kids = xcb_query_tree_children(t.get());
    const int n = xcb_query_tree_children_length(t.get());
    // The server lists children from bottom to top, so counting down meets the topmost first.
    for (int i = n - 1; i >= 0; --i) {  // topmost first
        if (marked(kids[i]))
            return kids[i];
    }
    // The second level is tried only after no direct child is marked, for managers that put a
    // further window between frame and client.
    for (int i = n - 1; i >= 0; --i) {
        Reply<xcb_query_tree_reply_t> t2(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, kids[i]), nullptr));
        if (!t2)
            continue;
        const xcb_window_t* g = xcb_query_tree_children(t2.get());
        for (int j = xcb_query_tree_children_length(t2.get()) - 1; j >= 0; --j)
            if (marked(g[j]))
                return g[j];
    }
    // With no marked window the given one stands for itself, as a plain window without a manager
    // does.
    return window;
}

// Fills in what the window tells and leaves the rest at its defaults, so a window without
// _NET_WM_PID still gives a result, with pid 0 and an id taken from its hints or class.
std::optional<RunningApp> X11Workspace::describe(quint32 window) {
    if (!window)
        return std::nullopt;
    const xcb_window_t client = clientWindowOf(window);
    RunningApp app;
    app.window = client;
    if (auto pid = cardinal(conn_, client, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL))
        app.pid = qint64(*pid);
    // WM_CLASS is two NUL-terminated strings: instance name, then class name.
    const QList<QByteArray> wmClass = bytes(conn_, client, XCB_ATOM_WM_CLASS).split('\0');
    // "xterm\0XTerm\0" splits into "xterm", "XTerm" and an empty part, so the class is at index 1.
    const QString className = wmClass.size() > 1 ? QString::fromUtf8(wmClass[1]) : QString();
    if (app.pid > 0) {
        char state = '?';
        ProcessInfo::stat(app.pid, &state, &app.startTicks);
    }
    const QString exe = app.pid > 0 ? ProcessInfo::executableName(app.pid) : QString();
    // Our own windows get the fixed program id whatever their hints say, so that comparing with
    // ownBundleId() works.
    if (app.pid > 0 && app.pid == qint64(::getpid())) {
        app.bundleId = ownBundleId();
    } else {
        // The first hint that is not empty wins; a ".desktop" ending is cut so that both forms of
        // an id compare equal.
        for (const char* hint : {"_GTK_APPLICATION_ID", "_KDE_NET_WM_DESKTOP_FILE"}) {
            QString id = QString::fromUtf8(bytes(conn_, client, atom(hint))).trimmed();
            if (id.endsWith(QLatin1String(".desktop")))
                id.chop(8);
            if (!id.isEmpty()) {
                app.bundleId = id;
                break;
            }
        }
        if (app.bundleId.isEmpty())
            app.bundleId = !className.isEmpty() ? className : exe;
    }
    app.name = !className.isEmpty() ? className : exe;
    return app;
}

std::optional<RunningApp> X11Workspace::frontmostApplication() {
    std::lock_guard lk(m_);
    if (!connect())
        return std::nullopt;
    return describe(activeWindow());
}

std::optional<RunningApp> X11Workspace::applicationOfWindow(quint32 window) {
    std::lock_guard lk(m_);
    if (!connect())
        return std::nullopt;
    return describe(window);
}

bool X11Workspace::activate(const RunningApp& app) {
    std::lock_guard lk(m_);
    if (!app.window || !connect())
        return false;
    // The window may have closed since it was recorded. Sending the message below would not report
    // that, so its existence is asked first.
    Reply<xcb_get_window_attributes_reply_t> attrs(
        xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, app.window), nullptr));
    if (!attrs)
        return false;  // the window is gone
    const xcb_atom_t netActive = atom("_NET_ACTIVE_WINDOW");
    bool wmActivates = false;
    if (auto sup = property(conn_, root_, atom("_NET_SUPPORTED"), XCB_ATOM_ATOM, 1024);
        sup && sup->format == 32) {
        // The value length is in bytes and an atom takes 4, so 40 bytes hold 10 atoms.
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(sup.get()));
        const int n = xcb_get_property_value_length(sup.get()) / 4;
        for (int i = 0; i < n && !wmActivates; ++i)
            wmActivates = atoms[i] == netActive;
    }
    if (wmActivates) {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = app.window;
        ev.type = netActive;
        ev.data.data32[0] = 2;  // source: a pager-like tool acting for the user
        ev.data.data32[1] = XCB_CURRENT_TIME;
        // The message goes to the root with the substructure masks because that is where a window
        // manager listens; ev.window names the window meant.
        xcb_send_event(conn_, 0, root_,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&ev));
        // No reply is awaited, so without the flush the request could stay in the output buffer.
        // True means that the request was sent, not that the window already has the focus.
        xcb_flush(conn_);
        return true;
    }
    // Nobody manages the windows: raise it and give it the keyboard focus ourselves.
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(conn_, app.window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    // Checking waits for the server's verdict; the focus request is refused, for example, when the
    // window is not viewable.
    xcb_generic_error_t* err = xcb_request_check(
        conn_, xcb_set_input_focus_checked(conn_, XCB_INPUT_FOCUS_PARENT, app.window, XCB_CURRENT_TIME));
    const bool ok = !err;
    free(err);
    return ok;
}

// Decides by the process when the pid is known, without needing the X server, and otherwise by
// whether the window still exists.
bool X11Workspace::isTerminated(const RunningApp& app) {
    if (app.pid > 0) {
        char state = '?';
        quint64 start = 0;
        if (!ProcessInfo::stat(app.pid, &state, &start))
            return true;
        // A recorded start of 5000 against 9000 now means that the pid was reused. A recorded 0 is
        // unknown and skips the comparison.
        if (app.startTicks && start != app.startTicks)
            return true;  // the pid now belongs to another process
        // A zombie keeps its /proc entry until its parent collects it, so a successful read alone
        // does not prove that the process runs.
        return state == 'Z' || state == 'X';
    }
    std::lock_guard lk(m_);
    if (!app.window || !connect())
        return true;
    Reply<xcb_get_window_attributes_reply_t> attrs(
        xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, app.window), nullptr));
    return !attrs;
}
