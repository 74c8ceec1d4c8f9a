#pragma once
// What the fallback window of the feedback mail shows: the support address, the suggested subject
// and the identifying lines, each ready to copy. A copy sets its flag for 1.5 s ("已複製").
#include <QObject>
#include <QString>

class QClipboard;
class QTimer;

class ContactFallback : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString address READ address CONSTANT)
    Q_PROPERTY(QString subject READ subject CONSTANT)
    Q_PROPERTY(QString diagnostics READ diagnostics CONSTANT)
    Q_PROPERTY(bool copiedMail READ copiedMail NOTIFY copiedMailChanged)
    Q_PROPERTY(bool copiedDiag READ copiedDiag NOTIFY copiedDiagChanged)

public:
    ContactFallback(QString address, QString subject, QString diagnostics, QClipboard* clipboard,
                    QObject* parent = nullptr);

    QString address() const { return address_; }
    QString subject() const { return subject_; }
    QString diagnostics() const { return diagnostics_; }
    bool copiedMail() const { return copiedMail_; }
    bool copiedDiag() const { return copiedDiag_; }

    Q_INVOKABLE void copyMail();
    Q_INVOKABLE void copyDiag();

    static constexpr int copiedMs = 1500;

signals:
    void copiedMailChanged();
    void copiedDiagChanged();

private:
    void copy(const QString& text, bool ContactFallback::*flag, void (ContactFallback::*changed)());

    QString address_;
    QString subject_;
    QString diagnostics_;
    QClipboard* clipboard_;
    bool copiedMail_ = false;
    bool copiedDiag_ = false;
};
