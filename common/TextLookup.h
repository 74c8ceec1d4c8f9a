#pragma once
// Interface-text lookup for QML: the singleton `L10n` of Shuojian.Common, so a view writes
// L10n.text("說箋"), L10n.text("輸出：%@", [label]) or, for a text with a count,
// L10n.plural("有 %@ 段未送出", n). The lookup itself is given by whoever builds the engine (the
// program passes L10n's; tests may pass the keys through).
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <optional>

class TextLookup : public QObject {
    Q_OBJECT
public:
    // key, the textual form of each argument and, for a counted text, the count → the text to draw.
    using Lookup = std::function<QString(const QString& key, const QStringList& args, std::optional<double> count)>;

    // The program's lookup: L10n in the current interface language (the count's form for a counted
    // text), "%@" filled in turn.
    explicit TextLookup(QObject* parent = nullptr);
    explicit TextLookup(Lookup lookup, QObject* parent = nullptr);

    // Integers in decimal; other numbers, strings and booleans in their plain textual form.
    Q_INVOKABLE QString text(const QString& key, const QVariantList& args = {}) const;
    // A counted text in the form n needs, "%@" filled from args, or with n itself when there are
    // none (a grouped figure such as "1,234" is passed in args, its count in n).
    Q_INVOKABLE QString plural(const QString& key, double n, const QVariantList& args = {}) const;

private:
    Lookup lookup_;
};
