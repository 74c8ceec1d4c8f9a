/*
 * Answers the contact page's questions from the settings store and a clock, keeping no copy: each
 * property read checks the stored opening and code again. A status change in the flow only emits
 * changed, so bound views read anew.
 */
#include "diagnostics/ContactPage.h"

#include "cloud/Usage.h"
#include "common/L10n.h"
#include "diagnostics/ContactMail.h"
#include "diagnostics/DiagFlow.h"
#include "diagnostics/DiagUploader.h"
#include "logic/DiagLast.h"

ContactPage::ContactPage(Defaults& defaults, DiagFlow& flow, std::function<double()> now, std::function<void()> openMail,
                         QObject* parent)
    : QObject(parent), defaults_(defaults), flow_(flow), now_(std::move(now)), openMail_(std::move(openMail)) {
    connect(&flow_, &DiagFlow::statusChanged, this, &ContactPage::refresh);
}

bool ContactPage::diagOpen() const {
    const auto state = Cloud::diagOpenState(defaults_);
    if (!state || !state->first)
        return false;
    const double age = now_() - state->second;
    // Both ends count: an age of exactly 86400 is still open, while an opening time ahead of the
    // clock gives a negative age and counts as closed.
    return age >= 0 && age <= openWindowSeconds;
}

QString ContactPage::codeLine() const {
    if (!diagOpen())
        return QString();
    // An empty target is enough, since last() reads only the settings store.
    const DiagUploader store(DiagUploader::Target{}, defaults_);
    const std::optional<QString> code = DiagLast::recentCode(store.last(), now_());
    if (!code)
        return QString();
    const QString sep = ContactMail::separator(L10n::currentLanguage());
    return L10n::text(QStringLiteral("診斷代碼")) + sep + DiagLast::normalizeCode(*code).value_or(*code);
}

void ContactPage::sendReport() { flow_.preview(); }

void ContactPage::writeMail() {
    if (openMail_)
        openMail_();
}

void ContactPage::sheetDismissed() { flow_.cancel(); }

void ContactPage::refresh() { emit changed(); }
