#pragma once
// A program launcher for tests: records what it was asked to start; programs "on PATH" are the
// ones the test lists.
#include "platform/desktop/ProgramLauncher.h"

#include <QList>
#include <QSet>

#include <mutex>

class FakeProgramLauncher : public ProgramLauncher {
public:
    struct Started {
        QString program;
        QStringList arguments;
        bool operator==(const Started&) const = default;
    };

    QString findProgram(const QString& name) override;
    Status startDetached(const QString& program, const QStringList& arguments) override;

    void setInstalled(const QStringList& names);
    QList<Started> started() const;

private:
    mutable std::mutex m_;
    QSet<QString> installed_;
    QList<Started> started_;
};
