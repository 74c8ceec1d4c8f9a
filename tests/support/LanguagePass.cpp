/*
 * Carries one data row through a test: begin() sets the language and empties the findings, and
 * check() and look() then add to that list, so read it before the next begin().
 */
#include "tests/support/LanguagePass.h"

#include "tests/support/QmlHarness.h"

#include <QTest>

bool LanguagePass::begin() {
    // QFETCH declares a local that hides the member, hence this->.
    QFETCH(QString, language);
    this->language = language;
    problems.clear();
    return TextFit::useLanguage(settings, language);
}

void LanguagePass::appear(QmlHarness& h, bool dark) {
    h.desktop().setScheme(dark ? SystemAppearance::Scheme::dark : SystemAppearance::Scheme::light);
}

void LanguagePass::check(QQuickWindow& w, const QString& name) {
    problems << TextFit::check(w.contentItem(), QRectF(0, 0, w.width(), w.height()), language, name);
}

bool LanguagePass::look(QmlHarness& h, bool dark, const QString& name) {
    h.settle(60);
    if (!dark)
        check(h.window(), name);
    return TextFit::shoot(h, shots, QStringLiteral("%1-%2-%3").arg(name, language, dark ? "dark" : "light"));
}
