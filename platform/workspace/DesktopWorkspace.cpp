/*
 * Finds and raises the application in front by asking the X server first and turning to the
 * accessibility bus only in a Wayland session where X reports no window. The session type is read
 * once, at construction. A result from the bus carries window 0, and that zero later sends
 * activation back through the bus.
 */
#include "platform/workspace/DesktopWorkspace.h"

#include "platform/Environment.h"
#include "platform/accessibility/Accessibility.h"
#include "platform/workspace/ProcessInfo.h"

#include <QStandardPaths>

DesktopWorkspace::DesktopWorkspace(Accessibility& accessibility, std::function<QString()> sessionType)
    : accessibility_(accessibility) {
    wayland_ = (sessionType ? sessionType() : Platform::sessionType()) == QLatin1String("wayland");
}

std::optional<RunningApp> DesktopWorkspace::frontmostApplication() {
    std::optional<RunningApp> x = X11Workspace::frontmostApplication();
    // On X11 the X answer is final, even when it is none.
    if (!wayland_ || (x && x->window))
        return x;
    const Result<AxApplication> active = accessibility_.activeApplication(kActiveTimeout);
    if (!active || active.value().pid <= 0)
        return std::nullopt;
    RunningApp app;
    app.pid = active.value().pid;
    char state = '?';
    // A failed read leaves startTicks at 0, which isTerminated() takes as unknown and does not
    // compare.
    ProcessInfo::stat(app.pid, &state, &app.startTicks);
    const QString named = active.value().name;
    const QString exe = ProcessInfo::executableName(app.pid);
    app.bundleId = ProcessInfo::launchedDesktopId(app.pid);
    // A name holding a slash would be looked up as a path below the applications directories, not
    // as an entry id.
    if (app.bundleId.isEmpty() && !named.isEmpty() && !named.contains(QLatin1Char('/')) &&
        !QStandardPaths::locate(QStandardPaths::ApplicationsLocation, named + QStringLiteral(".desktop")).isEmpty())
        app.bundleId = named;
    if (app.bundleId.isEmpty())
        app.bundleId = exe;
    app.name = !named.isEmpty() ? named : exe;
    return app;
}

bool DesktopWorkspace::activate(const RunningApp& app) {
    if (!wayland_ || app.window)
        return X11Workspace::activate(app);
    // No protocol lets one Wayland client raise another; the application may do it when asked.
    return accessibility_.raiseApplication(app.pid, kActiveTimeout).ok();
}
