/*
 * Answers lookups from a settable list and logs starts in call order, one mutex guarding both,
 * without running any process.
 */
#include "platform/desktop/FakeProgramLauncher.h"

QString FakeProgramLauncher::findProgram(const QString& name) {
    std::lock_guard<std::mutex> g(m_);
    return installed_.contains(name) ? QStringLiteral("/usr/bin/") + name : QString();
}

Status FakeProgramLauncher::startDetached(const QString& program, const QStringList& arguments) {
    std::lock_guard<std::mutex> g(m_);
    // Recorded without consulting installed_: a program that findProgram would not find still
    // starts successfully.
    started_.append({program, arguments});
    return Status::success();
}

void FakeProgramLauncher::setInstalled(const QStringList& names) {
    std::lock_guard<std::mutex> g(m_);
    installed_ = QSet<QString>(names.begin(), names.end());
}

QList<FakeProgramLauncher::Started> FakeProgramLauncher::started() const {
    std::lock_guard<std::mutex> g(m_);
    return started_;
}
