// The X11 workspace in the test session: the front application with and without a window manager
// publishing _NET_ACTIVE_WINDOW, our own window in front, activation and termination.
#include "dictation/ErrorNotes.h"
#include "platform/foundation/AppInfo.h"
#include "platform/workspace/X11Workspace.h"
#include "tests/platform/ProbeWindow.h"
#include "tests/support/TestSupport.h"

#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Plays the part of a window manager that publishes the active window on the root.
class RootActiveWindow {
public:
    RootActiveWindow() {
        c_ = xcb_connect(nullptr, nullptr);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const char* name = "_NET_ACTIVE_WINDOW";
        auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(strlen(name)), name), nullptr);
        atom_ = r ? r->atom : 0;
        free(r);
    }
    ~RootActiveWindow() {
        xcb_delete_property(c_, root_, atom_);
        sync();
        xcb_disconnect(c_);
    }
    void set(quint32 window) {
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, atom_, XCB_ATOM_WINDOW, 32, 1, &window);
        sync();
    }
    void remove() {
        xcb_delete_property(c_, root_, atom_);
        sync();
    }
    quint32 focus() {
        auto* r = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
        const quint32 w = r ? r->focus : 0;
        free(r);
        return w;
    }
    // Whether the input focus is on `top` or a window inside it (under a window manager a toolkit
    // may keep the focus on a child window of its own).
    bool focusWithin(quint32 top) {
        quint32 w = focus();
        for (int depth = 0; w && w != root_ && depth < 16; ++depth) {
            if (w == top)
                return true;
            auto* r = xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr);
            w = r ? r->parent : 0;
            free(r);
        }
        return false;
    }

private:
    void sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
    xcb_connection_t* c_;
    xcb_window_t root_;
    xcb_atom_t atom_;
};

}  // namespace

class X11WorkspaceTest : public QObject {
    Q_OBJECT
    X11Workspace ws;
    ProbeWindow probe;
    std::unique_ptr<QWindow> own;

private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs the test session");
        QVERIFY(probe.start(QStringLiteral("org.example.Probe"), QStringLiteral("Probe")));
        own = std::make_unique<QWindow>();
        own->resize(200, 100);
        own->show();
        QVERIFY(QTest::qWaitForWindowExposed(own.get()));
    }
    void cleanupTestCase() {
        own.reset();
        probe.stop();
    }

    void anotherProgramsWindowInFrontByKeyboardFocus() {
        const auto app = ws.applicationOfWindow(probe.xid());
        QVERIFY(app);
        QVERIFY(ws.activate(*app));
        RootActiveWindow root;
        QTRY_VERIFY(root.focusWithin(probe.xid()));

        // a window manager publishes the new active window a moment after the focus moved
        QTRY_VERIFY(ws.frontmostApplication() && ws.frontmostApplication()->window == probe.xid());
        const auto front = ws.frontmostApplication();
        QVERIFY(front);
        QCOMPARE(front->pid, probe.pid());
        QCOMPARE(front->window, probe.xid());
        QCOMPARE(front->bundleId, QStringLiteral("org.example.Probe"));  // the GTK application id
        QVERIFY(front->startTicks > 0);
        QVERIFY(!ws.isTerminated(*front));

        const auto other = ErrorNotes::frontmostOtherApp(ws);
        QVERIFY(other);
        QCOMPARE(*other, *front);
    }

    void ownWindowInFrontIsNoOtherApplication() {
        const auto mine = ws.applicationOfWindow(quint32(own->winId()));
        QVERIFY(mine);
        QCOMPARE(mine->pid, qint64(::getpid()));
        QCOMPARE(mine->bundleId, AppInfo::bundleId());
        QVERIFY(ws.activate(*mine));
        RootActiveWindow root;
        QTRY_COMPARE(root.focus(), quint32(own->winId()));
        // The window manager publishes the active window a moment after it moved the focus.
        QTRY_VERIFY(ws.frontmostApplication() && ws.frontmostApplication()->pid == qint64(::getpid()));
        QVERIFY(!ErrorNotes::frontmostOtherApp(ws));
    }

    void windowManagersActiveWindowIsTheAuthority() {
        RootActiveWindow root;
        // Our window has the focus, but the window manager says the probe is active.
        QVERIFY(ws.activate(*ws.applicationOfWindow(quint32(own->winId()))));
        root.set(probe.xid());
        auto front = ErrorNotes::frontmostOtherApp(ws);
        QVERIFY(front);
        QCOMPARE(front->pid, probe.pid());
        root.set(quint32(own->winId()));
        QVERIFY(!ErrorNotes::frontmostOtherApp(ws));
        root.set(0);  // the window manager says nothing is active
        QVERIFY(!ws.frontmostApplication());
        root.remove();
        QVERIFY(ws.frontmostApplication());
    }

    void endedProgramIsTerminated() {
        ProbeWindow second;
        QVERIFY(second.start(QStringLiteral("org.example.Second"), QStringLiteral("Second")));
        const auto app = ws.applicationOfWindow(second.xid());
        QVERIFY(app);
        QCOMPARE(app->bundleId, QStringLiteral("org.example.Second"));
        QVERIFY(!ws.isTerminated(*app));
        second.stop();
        QVERIFY(ws.isTerminated(*app));
        QVERIFY(!ws.activate(*app));  // its window is gone
        // A pid now used by another process is not the application we remembered.
        RunningApp reused = *ws.applicationOfWindow(probe.xid());
        reused.startTicks += 1;
        QVERIFY(ws.isTerminated(reused));
    }
};

SHUOJIAN_GUI_TEST_MAIN(X11WorkspaceTest)
#include "test_x11_workspace.moc"
