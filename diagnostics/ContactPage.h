#pragma once
// The contact page's state: whether the service has opened diagnostics for this device (offered
// for one day after the opening time it gave), the recent report code, and the two actions.
// Everything is read afresh on each refresh (a status change, a finished send, the page shown).
#include <QObject>
#include <QString>

#include <functional>

class Defaults;
#include "diagnostics/DiagFlow.h"

class ContactPage : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool diagOpen READ diagOpen NOTIFY changed)
    Q_PROPERTY(QString codeLine READ codeLine NOTIFY changed)
    Q_PROPERTY(DiagFlow* flow READ flow CONSTANT)

public:
    // `now` gives seconds since 1970; `openMail` opens the feedback mail.
    ContactPage(Defaults& defaults, DiagFlow& flow, std::function<double()> now, std::function<void()> openMail,
                QObject* parent = nullptr);

    bool diagOpen() const;
    // "診斷代碼：XXXX-XXXX" while diagnostics are open and a report was accepted in the last 7 days.
    QString codeLine() const;
    DiagFlow* flow() const { return &flow_; }

    Q_INVOKABLE void sendReport();
    Q_INVOKABLE void writeMail();
    // The sheet was dismissed by the system.
    Q_INVOKABLE void sheetDismissed();

    static constexpr double openWindowSeconds = 86400;

public slots:
    void refresh();

signals:
    void changed();

private:
    Defaults& defaults_;
    DiagFlow& flow_;
    std::function<double()> now_;
    std::function<void()> openMail_;
};
