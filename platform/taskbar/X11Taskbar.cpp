/*
 * Tells the window manager whether our windows belong in the taskbar and pager, over an X
 * connection of its own beside Qt's. The constructor opens it and installs an application-wide
 * event filter, which calls apply for a window when it is exposed; setShown runs apply over the
 * windows that already exist. The table of what each window was last told keeps these paths from
 * repeating a message. Off X11, or when no connection comes up, only the choice itself is kept.
 */
#include "platform/taskbar/X11Taskbar.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QPointer>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>  // free
#include <cstring>

namespace {
xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    if (!r)
        return XCB_ATOM_NONE;
    const xcb_atom_t a = r->atom;
    free(r);
    return a;
}

bool listable(const QWindow* w) {
    const Qt::WindowType type = w->type();
    return w->isTopLevel() && (type == Qt::Window || type == Qt::Dialog);
}
}  // namespace

struct X11Taskbar::Impl {
    xcb_connection_t* conn = nullptr;
    xcb_window_t root = XCB_NONE;
    xcb_atom_t state = XCB_ATOM_NONE;
    xcb_atom_t skipTaskbar = XCB_ATOM_NONE;
    xcb_atom_t skipPager = XCB_ATOM_NONE;
    // What each mapped window was last told, so repeated exposures send nothing.
    QHash<QWindow*, bool> told;
};

X11Taskbar::X11Taskbar(bool shown, QObject* parent) : QObject(parent), d_(std::make_unique<Impl>()), shown_(shown) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    int screen = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen);
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // xcb_connect gives the default screen's number while the roots come as a list, so screen 1 is
    // reached after one step; running off the end leaves rem at 0.
    for (int i = 0; i < screen && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(c);
        return;
    }
    d_->conn = c;
    d_->root = it.data->root;
    d_->state = intern(c, "_NET_WM_STATE");
    d_->skipTaskbar = intern(c, "_NET_WM_STATE_SKIP_TASKBAR");
    d_->skipPager = intern(c, "_NET_WM_STATE_SKIP_PAGER");
    qApp->installEventFilter(this);
    // Windows already on screen may get no further expose event, so they are told here.
    for (QWindow* w : QGuiApplication::topLevelWindows())
        apply(w);
}

X11Taskbar::~X11Taskbar() {
    if (d_->conn) {
        qApp->removeEventFilter(this);
        xcb_disconnect(d_->conn);
    }
}

bool X11Taskbar::active() const { return d_->conn != nullptr; }

void X11Taskbar::setShown(bool shown) {
    shown_ = shown;
    if (!d_->conn)
        return;
    for (QWindow* w : QGuiApplication::topLevelWindows())
        apply(w);
}

bool X11Taskbar::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Expose || event->type() == QEvent::Hide || event->type() == QEvent::Destroy) {
        if (auto* w = qobject_cast<QWindow*>(watched)) {
            if (event->type() == QEvent::Expose)
                apply(w);
            else
                d_->told.remove(w);  // a window mapped again starts from what Qt writes
        }
    }
    return QObject::eventFilter(watched, event);
}

void X11Taskbar::apply(QWindow* w) {
    // A window that is not exposed is skipped without an entry in the table, so its next expose
    // event still sends the choice.
    if (!d_->conn || !w || !listable(w) || !w->isExposed() || !w->handle())
        return;
    auto known = d_->told.constFind(w);
    if (known != d_->told.constEnd() && *known == shown_)
        return;
    d_->told.insert(w, shown_);
    // EWMH: 0 remove, 1 add; both skip states in one message; source 1 = an application.
    xcb_client_message_event_t ev;
    std::memset(&ev, 0, sizeof ev);
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = xcb_window_t(w->winId());
    ev.type = d_->state;
    ev.data.data32[0] = shown_ ? 0 : 1;
    ev.data.data32[1] = d_->skipTaskbar;
    ev.data.data32[2] = d_->skipPager;
    ev.data.data32[3] = 1;
    // Sent to the root window with the substructure masks, because that is where a window manager
    // listens for such requests.
    xcb_send_event(d_->conn, 0, d_->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    // xcb buffers requests; without the flush the message could wait until a later call.
    xcb_flush(d_->conn);
}
