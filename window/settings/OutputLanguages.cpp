/*
 * Reads the ticks from the store and the labels from Tr afresh on each call and keeps no copy, so
 * one changed signal is enough to make a view read everything again. Changes to the store or the
 * service status end in that signal, as does a toggle, which goes through Tr.
 */
#include "window/settings/OutputLanguages.h"

#include "cloud/Tr.h"
#include "platform/foundation/Defaults.h"

#include <QMetaMethod>

OutputLanguages::OutputLanguages(Defaults& defaults, QObject* usage, std::function<QString()> uiLanguage, QObject* parent)
    : QObject(parent), defaults_(defaults), usage_(usage), uiLanguage_(std::move(uiLanguage)) {
    connect(&defaults_, &Defaults::changed, this, [this](const QString& key) {
        if (key == QLatin1String("tr.checked") || key == QLatin1String("tr.cur") || key == QLatin1String("language"))
            emit changed();
    });
    if (usage) {
        // The status object is known only as a QObject, so its signal is looked up by name at run
        // time. Without a rawChanged() signal nothing is connected, and on() is still read but not
        // announced.
        const int index = usage->metaObject()->indexOfSignal("rawChanged()");
        if (index >= 0)
            connect(usage, usage->metaObject()->method(index), this, metaObject()->method(metaObject()->indexOfSignal("changed()")));
    }
}

// usage_ becomes null when the status object is destroyed, and translation then reads as off.
bool OutputLanguages::on() const { return usage_ && Tr::serverEnabled(usage_->property("raw").toMap()); }

int OutputLanguages::count() const { return int(Tr::checked(defaults_).size()); }

QVariantList OutputLanguages::rows() const {
    const QStringList ticked = Tr::checked(defaults_);
    const QString ui = uiLanguage_ ? uiLanguage_() : QStringLiteral("zh");
    QVariantList out;
    for (const QString& code : Tr::languages()) {
        // The "orig" row carries an empty name, so a view has to label it from the flag.
        const bool orig = code == QLatin1String("orig");
        out << QVariantMap{{QStringLiteral("code"), code},
                           {QStringLiteral("checked"), ticked.contains(code)},
                           {QStringLiteral("orig"), orig},
                           {QStringLiteral("name"), orig ? QString() : Tr::shortLabel(code, ui)},
                           {QStringLiteral("tag"), Tr::iconLabel(code, ui)}};
    }
    return out;
}

QVariantMap OutputLanguages::footer() const {
    const QStringList ticked = Tr::checked(defaults_);
    const QString ui = uiLanguage_ ? uiLanguage_() : QStringLiteral("zh");
    if (const auto cycle = Tr::cycleText(ticked, ui))
        return {{QStringLiteral("key"), QStringLiteral("切換順序：%@")},
                {QStringLiteral("args"), QVariantList{*cycle}},
                {QStringLiteral("success"), true}};
    const QStringList c = Tr::cycleList(ticked);
    // One non-empty entry, such as a list holding just "en", gives the fixed-language note.
    const bool single = c.size() == 1 && !c.first().isEmpty();
    return {{QStringLiteral("key"), single ? QStringLiteral("只勾了一種語言：固定輸出這個語言，左鍵不會切換") : QStringLiteral("一個都沒勾：不翻譯")},
            {QStringLiteral("args"), QVariantList{}},
            {QStringLiteral("success"), false}};
}

void OutputLanguages::toggle(const QString& code) {
    // An unknown code is dropped before it can reach the stored ticks.
    if (!Tr::languages().contains(code))
        return;
    Tr::toggle(defaults_, code);
    emit changed();
}
