/*
 * Builds the child's environment from the test's own, starts the program and hands the caller the
 * process, with path helpers for the files it leaves behind. The paths come from this process's
 * XDG variables, which the child inherits, so they match unless start() is given an `extra` that
 * moves those folders.
 */
#pragma once
// Runs the built program as a user would, in the test's sandboxed home, with its own runtime
// folder and the service pointed at an in-process stand-in.
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <memory>

struct ProgramRun {
    static QString binary() { return qEnvironmentVariable("SHUOJIAN_BUILD_DIR") + QStringLiteral("/shuojian"); }
    // Each call yields the same folder, so programs started through here share it. Owner-only
    // access is what the XDG rules demand of a runtime folder.
    static QString runtimeDir() {
        const QString dir = TestSupport::sandboxRoot() + QStringLiteral("/app-runtime");
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return dir;
    }
    static QString appFolder() { return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/ShuojianMac"); }
    static QString settingsFile() { return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/ShuojianMac/settings.json"); }
    static QString micLog() { return appFolder() + QStringLiteral("/mic.log"); }
    static QString readLog() {
        QFile f(micLog());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // Starts the program; apiBase: the stand-in's address.
    static std::unique_ptr<QProcess> start(const QString& apiBase, const QStringList& args = {},
                                           const QProcessEnvironment& extra = {}) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
        env.insert(QStringLiteral("SHUOJIAN_API_BASE"), apiBase);
        // Goes in last, so an entry in `extra` wins over the runtime folder and service address
        // set above.
        for (const QString& k : extra.keys())
            env.insert(k, extra.value(k));
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(binary(), args);
        // Waits up to 5 s; the process is returned either way, so a failed start shows in its
        // state.
        p->waitForStarted(5000);
        return p;
    }
};
