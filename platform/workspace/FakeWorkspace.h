#pragma once
// A workspace for tests: the front application is whatever the test sets; activation and
// termination queries are recorded.
#include "platform/workspace/Workspace.h"

#include <QList>

class FakeWorkspace : public Workspace {
public:
    std::optional<RunningApp> front;
    QString ownId = QStringLiteral("com.quillfen.saytype.mac");
    QList<qint64> terminatedPids;
    bool activateSucceeds = true;
    bool wayland = false;

    QList<RunningApp> activated;      // every activate() argument
    int frontmostCalls = 0;

    std::optional<RunningApp> frontmostApplication() override {
        ++frontmostCalls;
        return front;
    }
    QString ownBundleId() const override { return ownId; }
    bool activate(const RunningApp& app) override {
        activated.append(app);
        return activateSucceeds;
    }
    bool isTerminated(const RunningApp& app) override { return terminatedPids.contains(app.pid); }
    bool waylandSession() const override { return wayland; }
};
