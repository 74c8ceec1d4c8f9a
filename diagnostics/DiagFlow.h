#pragma once
// One diagnostic report from preview to result: collected for the user to see, sent once per
// press, and the outcome held for the sheet. Main thread only; the upload runs on a worker and its
// result is ignored when the flow has moved on (cancelled, reset).
#include "logic/DiagReport.h"
#include "logic/DiagSendResult.h"

#include <QObject>
#include <QVariantList>

#include <functional>
#include <optional>
#include <stop_token>
#include <thread>

class QClipboard;

class DiagFlow : public QObject {
    Q_OBJECT
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    // "idle", "preview", "sending", "done" or "failed", for the views.
    Q_PROPERTY(QString phaseName READ phaseName NOTIFY phaseChanged)
    Q_PROPERTY(bool hasReport READ hasReport NOTIFY reportChanged)
    Q_PROPERTY(QStringList rowLines READ rowLines NOTIFY reportChanged)
    Q_PROPERTY(QString uploadText READ uploadText NOTIFY reportChanged)
    Q_PROPERTY(QString code READ code NOTIFY phaseChanged)
    Q_PROPERTY(QString failText READ failText NOTIFY phaseChanged)
    Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)

public:
    enum Phase { Idle, Preview, Sending, Done, Failed };
    Q_ENUM(Phase)

    struct Hooks {
        std::function<DiagReport()> collect;
        // Blocking; runs on a worker thread.
        std::function<DiagSendResult(const DiagReport&, std::stop_token)> send;
        // Main thread, after every reply: keeps the code or closes diagnostics.
        std::function<void(const DiagSendResult&, const QString& reportId)> remember;
        QClipboard* clipboard = nullptr;
    };

    explicit DiagFlow(Hooks hooks, QObject* parent = nullptr);
    ~DiagFlow() override;

    Phase phase() const { return phase_; }
    QString phaseName() const;
    DiagFail failKind() const { return fail_; }
    const std::optional<DiagReport>& report() const { return report_; }
    bool hasReport() const { return report_.has_value(); }
    // The preview rows as shown: "label：value", the fourth row its label alone.
    QStringList rowLines() const;
    QString uploadText() const;
    // The code of a finished send, as shown (normalised when it reads as a code).
    QString code() const;
    QString failText() const;
    bool copied() const { return copied_; }

    Q_INVOKABLE void preview();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void reset();
    Q_INVOKABLE void send();
    Q_INVOKABLE void copyCode();

    static constexpr int copiedMs = 1500;

signals:
    void phaseChanged();
    void reportChanged();
    void copiedChanged();
    // After every send, whatever became of it: the service status may have changed (diagnostics
    // closed), so pages that show it read it again.
    void statusChanged();

private:
    void setPhase(Phase p);
    void dropReportWhenIdle();
    void finished(const DiagSendResult& result, const QString& reportId);

    Hooks hooks_;
    Phase phase_ = Idle;
    DiagFail fail_ = DiagFail::other;
    QString code_;
    std::optional<DiagReport> report_;
    bool copied_ = false;
    std::jthread worker_;
};
