#pragma once
// Runs one probe program of the delivery tests (text_probe.py for GTK, qt_text_probe for Qt) and
// collects what it reports: its window, its field's value after every change, clipboard events.
#include "platform/workspace/ProcessInfo.h"
#include "platform/workspace/X11Workspace.h"
#include "tests/support/ProbeProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QStandardPaths>

class TextProbe : public ProbeProcess {
public:
    // A GTK window: kind entry, textview, button or terminal.
    bool startGtk(const QString& appId, const QString& kind, bool noAccessibility = false, int readDelayMs = 0) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (noAccessibility)
            env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        proc_.setProcessEnvironment(env);
        return start(QStringLiteral("/usr/bin/python3"),
                     {TestSupport::sourceDir() + QStringLiteral("/tests/delivery/text_probe.py"), appId, kind,
                      QString::number(readDelayMs)},
                     true);
    }
    // A GTK window of a Wayland session, native (not through Xwayland); started as from the
    // desktop entry `desktopId` when one is given.
    bool startGtkWayland(const QString& appId, const QString& kind, bool noAccessibility, const QString& desktopId = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
        if (noAccessibility)
            env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        if (!desktopId.isEmpty()) {
            env.insert(QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE"), QStringLiteral("/usr/share/applications/") + desktopId +
                                                                        QStringLiteral(".desktop"));
            env.insert(QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE_PID"), QStringLiteral("self"));  // the probe's own id
        }
        proc_.setProcessEnvironment(env);
        return start(QStringLiteral("/usr/bin/python3"),
                     {TestSupport::sourceDir() + QStringLiteral("/tests/delivery/text_probe.py"), appId, kind}, true);
    }
    // A Qt window of a Wayland session, native (Qt's wayland platform): kind lineedit or textedit.
    bool startQtWayland(const QString& kind) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        proc_.setProcessEnvironment(env);
        return start(QStringLiteral(QT_TEXT_PROBE), {kind}, true);
    }
    // The clipboard's text as the probe's window reads it; none when it did not answer.
    std::optional<QString> readClipboard() {
        const int before = int(lines_.size());
        send(QStringLiteral("clipboard"));
        std::optional<QString> out;
        TestSupport::waitUntil([&] {
            for (int i = before; i < lines_.size() && !out; ++i)
                if (lines_[i].startsWith(QLatin1String("clipboard ")))
                    out = QJsonDocument::fromJson("[" + lines_[i].mid(10).toUtf8() + "]").array().at(0).toString();
            return out.has_value();
        }, TestSupport::kEventLimitMs);
        return out;
    }
    // A Qt window: kind lineedit or textedit.
    bool startQt(const QString& kind) { return start(QStringLiteral(QT_TEXT_PROBE), {kind}, true); }
    // A clipboard owner: kind multi, bigimage or huge.
    bool startClipboardOwner(const QString& kind) {
        if (!start(QStringLiteral(QT_TEXT_PROBE), {QStringLiteral("clipboard"), kind}, false))
            return false;
        return TestSupport::waitUntil([this] { return lines_.contains(QStringLiteral("ready")); }, 20000);
    }

    // Stops the probe (SIGSTOP) and waits until the kernel shows it stopped: the stop takes hold
    // only when each of its threads next runs, which a busy machine can put off.
    bool suspend() {
        if (!signal(SIGSTOP))
            return false;
        return TestSupport::waitUntil([id = pid()] {
            char state = '?';
            quint64 ticks = 0;
            return ProcessInfo::stat(id, &state, &ticks) && state == 'T';
        }, TestSupport::kEventLimitMs);
    }

    // Asks the window manager to bring `app` to the front until `isFront` holds. A busy window
    // manager (a loaded machine) may act late or drop a request that came while it was mapping
    // another window, so the request is repeated while waiting, within a generous limit.
    static bool bringToFront(X11Workspace& ws, const RunningApp& app, const std::function<bool()>& isFront) {
        for (int asked = 0; asked * 2000 < TestSupport::kEventLimitMs; ++asked) {
            if (!ws.activate(app))
                return false;
            if (TestSupport::waitUntil(isFront, 2000))
                return true;
        }
        return false;
    }
    // Brings the probe's window to the front and waits until the workspace says so.
    bool bringToFront(X11Workspace& ws) const {
        const auto app = ws.applicationOfWindow(xid());
        return app && bringToFront(ws, *app, [&] {
            const auto f = ws.frontmostApplication();
            return f && f->pid == pid();
        });
    }
    // The desktop entry that makes the terminal-like probe (org.example.Term) a terminal emulator,
    // in the applications folder of the test's data home; false when it could not be written.
    static bool installTerminalEntry() {
        const QString apps = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(QStringLiteral("applications"));
        QFile f(apps + QStringLiteral("/org.example.Term.desktop"));
        return QDir().mkpath(apps) && f.open(QIODevice::WriteOnly) &&
               f.write("[Desktop Entry]\nType=Application\nName=Term\nExec=true\nCategories=System;TerminalEmulator;\n") > 0;
    }

    bool has(const QString& line) const { return lines_.contains(line); }
    int count(const QString& line) const { return int(lines_.count(line)); }

    void send(const QString& command) {
        proc_.write(command.toUtf8() + '\n');
        proc_.waitForBytesWritten(1000);
    }
    // Sets the field's text and selection (start == end: the caret), and waits until reported.
    bool prepare(const QString& text, int start, int end) {
        send(QStringLiteral("set ") + json(text));
        if (!TestSupport::waitUntil([&] { return value() == text; }, TestSupport::kEventLimitMs))
            return false;
        send(start == end ? QStringLiteral("caret %1").arg(start) : QStringLiteral("select %1 %2").arg(start).arg(end));
        lines_.clear();  // the xid stays known
        lines_ << QStringLiteral("xid %1").arg(xid_);
        send(QStringLiteral("get"));
        return TestSupport::waitUntil([&] { return hasValue(); }, TestSupport::kEventLimitMs);
    }
    // The field's text after its last change.
    QString value() const {
        const std::optional<QString> v = last(QStringLiteral("value "));
        return v ? QJsonDocument::fromJson("[" + v->toUtf8() + "]").array().at(0).toString() : QString();
    }

private:
    bool hasValue() const { return first(QStringLiteral("value ")).has_value(); }
    static QString json(const QString& s) {
        const QByteArray a = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
        return QString::fromUtf8(a.mid(1, a.size() - 2));
    }
    bool start(const QString& program, const QStringList& args, bool window) {
        if (!launch(program, args))
            return false;
        if (!window)
            return true;
        if (!TestSupport::waitUntil([this] { return xid() != 0 || has(QStringLiteral("wayland-mapped")); }, 15000))
            return false;
        xid_ = xid();
        return true;
    }

    quint32 xid_ = 0;
};
