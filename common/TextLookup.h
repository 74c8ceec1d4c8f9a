#pragma once
// Interface-text lookup for QML: the singleton `L10n` of Shuojian.Common, so a view writes
// L10n.text("說箋") or L10n.text("有 %@ 段未送出", [n]). The lookup itself is given by whoever
// builds the engine (the program passes L10n::text; tests may pass the keys through).
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>

class TextLookup : public QObject {
    Q_OBJECT
public:
    // key and the textual form of each argument → the text to draw.
    using Lookup = std::function<QString(const QString& key, const QStringList& args)>;

    // The program's lookup: L10n::text in the current interface language, "%@" filled in turn.
    explicit TextLookup(QObject* parent = nullptr);
    explicit TextLookup(Lookup lookup, QObject* parent = nullptr);

    // Integers in decimal; other numbers, strings and booleans in their plain textual form.
    Q_INVOKABLE QString text(const QString& key, const QVariantList& args = {}) const;

private:
    Lookup lookup_;
};
