#include "platform/desktop/ProcessLauncher.h"

#include <QProcess>
#include <QStandardPaths>

#include <cerrno>

QString ProcessLauncher::findProgram(const QString& name) {
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return {};
    return QStandardPaths::findExecutable(name);
}

Status ProcessLauncher::startDetached(const QString& program, const QStringList& arguments) {
    if (program.isEmpty())
        return Error(ErrorDomain::posix, EINVAL, QStringLiteral("no program"));
    QProcess p;
    p.setProgram(program);
    p.setArguments(arguments);
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    if (!p.startDetached())
        return Error(ErrorDomain::posix, ECHILD, QStringLiteral("the program could not be started"));
    return Status::success();
}
