#include "platform/desktop/XdgUrlOpener.h"

#include <QProcess>
#include <QStandardPaths>

#include <cerrno>

XdgUrlOpener::XdgUrlOpener(QString program) : program_(std::move(program)), children_(std::make_unique<QObject>()) {}

XdgUrlOpener::~XdgUrlOpener() {
    // An opener still waiting (on a browser it started in the foreground) is stopped without a
    // report; the browser is not ours to stop.
    for (QProcess* p : children_->findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) {
        p->disconnect();
        p->kill();
        p->waitForFinished(2000);
    }
}

Result<QString> XdgUrlOpener::opener(const QUrl& url) const {
    // Only web addresses: anything else (file:, custom schemes) could start a local program.
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return Error(ErrorDomain::posix, EINVAL, QStringLiteral("not a web address"));
    const QString found = QStandardPaths::findExecutable(program_);
    if (found.isEmpty())
        return Error(ErrorDomain::posix, ENOENT, program_ + QStringLiteral(" not found"));
    return found;
}

Status XdgUrlOpener::open(const QUrl& url) {
    const Result<QString> program = opener(url);
    if (!program.ok())
        return program.error();
    // Started as its own process (no shell, the address one argument), so it outlives nothing of
    // ours and leaves no child to reap.
    if (!QProcess::startDetached(program.value(), {url.toString(QUrl::FullyEncoded)}))
        return Error(ErrorDomain::posix, ECHILD, program_ + QStringLiteral(" could not be started"));
    return Status::success();
}

Status XdgUrlOpener::openWatching(const QUrl& url, std::function<void(const Error&)> failed) {
    const Result<QString> program = opener(url);
    if (!program.ok())
        return program.error();
    auto* p = new QProcess(children_.get());
    p->setProgram(program.value());
    p->setArguments({url.toString(QUrl::FullyEncoded)});
    // What it says is not ours to show; a browser it starts in the foreground writes there too.
    p->setStandardOutputFile(QProcess::nullDevice());
    p->setStandardErrorFile(QProcess::nullDevice());
    p->setStandardInputFile(QProcess::nullDevice());
    const QString name = program_;
    QObject::connect(p, &QProcess::finished, p, [p, failed, name](int code, QProcess::ExitStatus status) {
        p->deleteLater();
        if ((status != QProcess::NormalExit || code != 0) && failed)
            failed(Error(ErrorDomain::posix, ECHILD,
                         name + QStringLiteral(" ended with ") +
                             (status == QProcess::NormalExit ? QStringLiteral("status %1").arg(code) : QStringLiteral("a crash"))));
    });
    p->start();
    if (!p->waitForStarted(5000)) {
        delete p;
        return Error(ErrorDomain::posix, ECHILD, program_ + QStringLiteral(" could not be started"));
    }
    return Status::success();
}
