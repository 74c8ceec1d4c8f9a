#pragma once
// fake_portal.py on the bus the environment names, started with the answer it gives; it prints
// "ready" once it owns its name, then one line per call it takes. It ends with the test process,
// also when that crashes.
#include "tests/support/ProbeProcess.h"

#include <sys/prctl.h>

class FakePortalProcess : public ProbeProcess {
public:
    bool start(const QString& answer) {
        proc_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        return launch(QStringLiteral("/usr/bin/python3"),
                      {TestSupport::sourceDir() + QStringLiteral("/tests/platform/fake_portal.py"), answer}) &&
               TestSupport::waitUntil([this] { return lines().contains(QStringLiteral("ready")); }, 10000);
    }
    // The calls it took, in order.
    QStringList calls() const {
        QStringList out = lines();
        out.removeAll(QStringLiteral("ready"));
        return out;
    }
};
