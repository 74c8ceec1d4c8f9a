#pragma once
// The output-language card's model: one row per output language with its tick, the count, the
// footer that tells what a click on the tray icon will do, and whether the service offers
// translation at all. Follows "tr.checked", "tr.cur", the interface language and the service
// status.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

class Defaults;

class OutputLanguages : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool on READ on NOTIFY changed)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)
    // {key, args} of the footer; "success" tells the green cycle text from the muted notes.
    Q_PROPERTY(QVariantMap footer READ footer NOTIFY changed)
public:
    // usage (may be null): the service status with its "raw" record. uiLanguage: the language in
    // force.
    OutputLanguages(Defaults& defaults, QObject* usage, std::function<QString()> uiLanguage, QObject* parent = nullptr);

    bool on() const;
    QVariantList rows() const;
    int count() const;
    QVariantMap footer() const;

    Q_INVOKABLE void toggle(const QString& code);

signals:
    void changed();

private:
    Defaults& defaults_;
    QPointer<QObject> usage_;
    std::function<QString()> uiLanguage_;
};
