#pragma once
// One copy of the built program as a user runs it, in a home of its own inside the test's
// sandbox (HOME, the XDG folders and a private runtime folder, so two copies do not meet through
// the single-instance socket), on the test session's display, buses and sound server.
//
// The user's browser is e2e_browser.py, registered in that home as the desktop's handler for
// http and https; it hands the program's own addresses to the desktop (xdg-open), as browsers do;
// what it was asked to open and what it handed back is read from browserLines().
// The program's windows are driven through the accessibility bus with e2e_atspi.py (ui()).
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QDebug>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

class E2eProgram {
public:
    explicit E2eProgram(const QString& name) : root_(TestSupport::sandboxRoot() + QStringLiteral("/") + name) {
        for (const QString& dir : {home(), configHome(), dataHome(), cacheHome(), runtimeDir()}) {
            QDir().mkpath(dir);
            QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
    }
    ~E2eProgram() { stop(); }
    E2eProgram(const E2eProgram&) = delete;
    E2eProgram& operator=(const E2eProgram&) = delete;

    static QString binary() { return qEnvironmentVariable("SHUOJIAN_BUILD_DIR") + QStringLiteral("/shuojian"); }
    static QString script(const QString& name) {
        return TestSupport::sourceDir() + QStringLiteral("/tests/app/") + name;
    }

    QString home() const { return root_ + QStringLiteral("/home"); }
    QString configHome() const { return home() + QStringLiteral("/.config"); }
    QString dataHome() const { return home() + QStringLiteral("/.local/share"); }
    QString cacheHome() const { return home() + QStringLiteral("/.cache"); }
    QString runtimeDir() const { return root_ + QStringLiteral("/runtime"); }
    QString settingsFile() const { return configHome() + QStringLiteral("/ShuojianMac/settings.json"); }
    QString micLog() const { return dataHome() + QStringLiteral("/ShuojianMac/mic.log"); }
    QString browserRecord() const { return root_ + QStringLiteral("/browser.log"); }

    QString log() const { return readText(micLog()); }
    // The program's log into the test output a line at a time (a failure message would cut it
    // short), to show where a step that did not come stopped.
    void printLog() const {
        for (const QString& line : log().split(QLatin1Char('\n')))
            qInfo().noquote() << line;
    }
    QStringList browserLines() const { return readText(browserRecord()).split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

    // Settings the program finds at its start; values as the settings file stores them
    // ({"t":"b","v":true} ...). Use the helpers below.
    void writeSettings(const QJsonObject& values) const {
        QDir().mkpath(configHome() + QStringLiteral("/ShuojianMac"));
        QFile f(settingsFile());
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(QJsonDocument(QJsonObject{{QStringLiteral("values"), values}}).toJson());
    }
    // The settings of a user past the guide who agreed to send speech to the service, and `more`.
    void writeReadySettings(const QJsonObject& more = {}) const {
        QJsonObject values{{QStringLiteral("onboarded"), flag(true)}, {QStringLiteral("consent"), flag(true)}};
        for (auto it = more.begin(); it != more.end(); ++it)
            values.insert(it.key(), it.value());
        writeSettings(values);
    }
    static QJsonObject flag(bool v) { return {{QStringLiteral("t"), QStringLiteral("b")}, {QStringLiteral("v"), v}}; }
    static QJsonObject text(const QString& v) { return {{QStringLiteral("t"), QStringLiteral("s")}, {QStringLiteral("v"), v}}; }
    static QJsonObject number(double v) { return {{QStringLiteral("t"), QStringLiteral("d")}, {QStringLiteral("v"), v}}; }
    // The settings file as the program last wrote it ({} when none).
    QJsonObject settings() const {
        return QJsonDocument::fromJson(readText(settingsFile()).toUtf8()).object().value(QStringLiteral("values")).toObject();
    }

    // Registers the test browser as this home's handler for web addresses.
    void installBrowser() const {
        const QString apps = dataHome() + QStringLiteral("/applications");
        QDir().mkpath(apps);
        writeText(apps + QStringLiteral("/shuojian-e2e-browser.desktop"),
                  QStringLiteral("[Desktop Entry]\nType=Application\nName=Test Browser\nExec=/usr/bin/python3 ") +
                      script(QStringLiteral("e2e_browser.py")) + QStringLiteral(" --record ") + browserRecord() +
                      QStringLiteral(" %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n"));
        writeText(configHome() + QStringLiteral("/mimeapps.list"),
                  QStringLiteral("[Default Applications]\nx-scheme-handler/http=shuojian-e2e-browser.desktop\n"
                                 "x-scheme-handler/https=shuojian-e2e-browser.desktop\n"));
    }

    QProcessEnvironment environment(const QString& apiBase) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome());
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
        env.insert(QStringLiteral("XDG_CACHE_HOME"), cacheHome());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
        // The session's sound server, whose socket lives in the session's runtime folder.
        if (!env.contains(QStringLiteral("PULSE_SERVER")))
            env.insert(QStringLiteral("PULSE_SERVER"),
                       QStringLiteral("unix:") + qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pulse/native"));
        env.insert(QStringLiteral("SHUOJIAN_API_BASE"), apiBase);
        // The desktop as the program's user has it: accessibility on for this Qt program.
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        for (auto it = extraEnvironment.cbegin(); it != extraEnvironment.cend(); ++it)
            env.insert(it.key(), it.value());
        return env;
    }

    bool start(const QString& apiBase, const QStringList& args = {}) {
        apiBase_ = apiBase;
        p_ = std::make_unique<QProcess>();
        p_->setProcessEnvironment(environment(apiBase));
        p_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p_->start(binary(), args);
        return p_->waitForStarted(5000);
    }
    // A second start in the same home (the browser's hand-off does this); its exit status.
    int runSecond(const QStringList& args) const {
        QProcess p;
        p.setProcessEnvironment(environment(apiBase_));
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(binary(), args);
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished(2000);
            return -1;
        }
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    bool running() const { return p_ && p_->state() == QProcess::Running; }
    qint64 pid() const { return p_ ? p_->processId() : 0; }
    int exitCode() const { return p_ ? p_->exitCode() : -1; }

    // SIGTERM, which quits through the event loop; a kill if that hangs.
    void stop() {
        if (!p_ || p_->state() == QProcess::NotRunning)
            return;
        p_->terminate();
        if (!p_->waitForFinished(5000)) {
            p_->kill();
            p_->waitForFinished(3000);
        }
    }

    // One command of e2e_atspi.py against this program ("press", "has", ...); true when its
    // condition held within timeoutS seconds. The tool's output goes to *out when given; when it
    // did not hold, what showed is a warning of the test unless quiet.
    bool ui(const QStringList& command, double timeoutS = 10, QString* out = nullptr, bool quiet = false) const {
        QProcess p;
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.start(QStringLiteral("/usr/bin/python3"),
                QStringList{script(QStringLiteral("e2e_atspi.py")), QString::number(pid()), QStringLiteral("--timeout"),
                            QString::number(timeoutS)} +
                    command);
        if (!p.waitForFinished(int(timeoutS * 1000) + 15000)) {
            p.kill();
            p.waitForFinished(2000);
            return false;
        }
        if (out)
            *out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        const QByteArray err = p.readAllStandardError();
        if (p.exitCode() != 0 && !err.isEmpty() && !quiet)
            qWarning("%s", err.constData());
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    static QString readText(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    static void writeText(const QString& path, const QString& text) {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(text.toUtf8());
    }

    // Set for every start of the program after the above (a value of the test's own).
    QMap<QString, QString> extraEnvironment;

private:
    QString root_;
    QString apiBase_;
    std::unique_ptr<QProcess> p_;
};
