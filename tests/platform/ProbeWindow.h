#pragma once
// Runs probe_window.py, a GTK application of another process with a focused text field, and
// collects what it reports.
#include "tests/support/ProbeProcess.h"

class ProbeWindow : public ProbeProcess {
public:
    // Starts the window and waits until it is mapped.
    bool start(const QString& appId, const QString& title) {
        const QString script = TestSupport::sourceDir() + QStringLiteral("/tests/platform/probe_window.py");
        return launch(QStringLiteral("/usr/bin/python3"), {script, appId, title}) &&
               TestSupport::waitUntil([this] { return xid() != 0; }, 10000);
    }
    // The field's contents after its last change.
    QString text() const { return last(QStringLiteral("text ")).value_or(QString()); }
};
