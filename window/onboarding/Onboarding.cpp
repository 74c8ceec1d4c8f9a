/*
 * Drives the six steps of the first-run guide and stores its answers in the settings. The view
 * calls next(), back(), answer() and skip(), which go through setStep(), the place where the step
 * 6 test is made and dropped. Grants are read live from Permissions, whose signals are passed on
 * as changes of the derived properties. finish() records completion and then hands over to the
 * main window through the hooks.
 */
#include "window/onboarding/Onboarding.h"

#include "common/LinkOpener.h"

#include "platform/foundation/AppInfo.h"
#include "platform/foundation/Defaults.h"
#include "window/main/WindowActions.h"
#include "window/onboarding/TryItOnce.h"
#include "window/permissions/Permissions.h"

#include <QSize>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>

Onboarding::Onboarding(Defaults& settings, Permissions& perm, QObject* dictation, Hooks hooks, QObject* parent)
    : QObject(parent), settings_(settings), perm_(perm), dictation_(dictation), hooks_(std::move(hooks)) {
    // grantsDone and shortcutClear are computed on each read and have no stored value, so every
    // source they depend on must be tied to their notify signal or a bound button keeps its old
    // state.
    connect(&perm_, &Permissions::micChanged, this, &Onboarding::grantsDoneChanged);
    connect(&perm_, &Permissions::axChanged, this, &Onboarding::grantsDoneChanged);
    connect(&perm_, &Permissions::dictationOnChanged, this, &Onboarding::shortcutClearChanged);
    connect(this, &Onboarding::shortcutDoneChanged, this, &Onboarding::shortcutClearChanged);
}

bool Onboarding::consent() const { return settings_.getBool(kConsentKey).value_or(false); }
bool Onboarding::shortcutDone() const { return settings_.getBool(kShortcutDoneKey).value_or(false); }
bool Onboarding::onboarded() const { return settings_.getBool(kOnboardedKey).value_or(false); }
QObject* Onboarding::permObject() const { return &perm_; }
bool Onboarding::grantsDone() const { return perm_.mic() && perm_.ax(); }
bool Onboarding::shortcutClear() const { return !perm_.dictationOn() || shortcutDone(); }

QObject* Onboarding::tryOnce() const { return try_; }

QString Onboarding::privacyUrl() { return AppInfo::webBase() + kPrivacyPath; }

AppWindows::Kind Onboarding::kind(Onboarding& guide, AppWindows::Clearance bar) {
    AppWindows::Kind k;
    k.source = QUrl(QStringLiteral("qrc:/shuojian/window/OnboardingView.qml"));
    k.size = QSize(780, 600);
    k.minimumSize = k.size;
    k.resizable = false;
    k.titleKey = QStringLiteral("說箋 — 設定");
    k.clearance = bar;
    // Set after bar is copied in, since that assignment would overwrite it.
    k.clearance.controls = kButtonsReach;
    // Both lambdas hold guide by reference, so it must outlive this Kind and its copies.
    k.properties = [&guide] { return QVariantMap{{QStringLiteral("model"), QVariant::fromValue<QObject*>(&guide)}}; };
    k.fresh = [&guide] { guide.restart(); };
    return k;
}

void Onboarding::restart() {
    // Already in the starting state, so no signals are sent.
    if (step_ == 1 && !try_)
        return;
    step_ = 1;
    if (try_) {
        try_->deleteLater();
        try_ = nullptr;
        emit tryOnceChanged();
    }
    emit stepChanged();
}

void Onboarding::setStep(int s) {
    // Out-of-range steps are pulled in: 0 becomes 1 and 7 becomes 6.
    s = std::clamp(s, 1, kSteps);
    if (s == step_)
        return;
    step_ = s;
    // The test starts unticked, with the last dictated text of this moment, every time it shows.
    if (try_) {
        // deleteLater keeps the old test alive until control returns to the event loop, so a
        // handler still running on it can finish.
        try_->deleteLater();
        try_ = nullptr;
    }
    if (step_ == kSteps)
        try_ = new TryItOnce(dictation_, this);
    // Sent before stepChanged, so a view reacting to the new step already finds the matching test,
    // or null.
    emit tryOnceChanged();
    emit stepChanged();
}

void Onboarding::back() {
    if (step_ > 1)
        setStep(step_ - 1);
}

void Onboarding::next() {
    switch (step_) {
    case 1:
        setStep(2);
        break;
    case 3:
        // The grant is checked at the moment of the press; when it is missing the call does
        // nothing and the guide stays on step 3.
        if (grantsDone())
            setStep(4);
        break;
    case 4:
        if (shortcutClear())
            setStep(5);
        break;
    case 5:
        setStep(6);
        break;
    case 6:
        finish();
        break;
    default:
        break;  // step 2 moves on through answer()
    }
}

void Onboarding::answer(bool agree) {
    if (step_ != 2)
        return;
    // Agreeing and refusing both lead to step 3; only the stored value differs.
    settings_.set(kConsentKey, agree);
    emit consentChanged();
    setStep(3);
}

void Onboarding::skip() {
    if (step_ == 4)
        setStep(6);
    else if (step_ == 6)
        finish();
}

void Onboarding::finish() {
    // Stored before the hooks run, so code they call already sees the guide as done. Each hook may
    // be empty, and the guide's window is closed last.
    settings_.set(kOnboardedKey, true);
    emit onboardedChanged();
    if (hooks_.activate)
        hooks_.activate();
    if (hooks_.openMain)
        hooks_.openMain();
    if (hooks_.closeGuide)
        hooks_.closeGuide();
}

void Onboarding::toggleShortcutDone() {
    settings_.set(kShortcutDoneKey, !shortcutDone());
    emit shortcutDoneChanged();
}

void Onboarding::openPrivacy() {
    if (hooks_.links)
        hooks_.links->open(privacyUrl(), QStringLiteral("guide.privacy"));
}

QObject* Onboarding::linksObject() const { return hooks_.links; }

void Onboarding::allow(const QString& key) {
    if (key == QLatin1String("mic"))
        perm_.fixMic();  // asks while undecided; the next poll ticks the row
    else if (key == QLatin1String("ax"))
        perm_.promptAccessibility();
}

void Onboarding::openSettings(const QString& key) {
    // Other keys stop here, including ones Permissions itself would accept.
    if (key == QLatin1String("mic") || key == QLatin1String("ax") || key == QLatin1String("dictation"))
        perm_.openSettings(key);
}

void Onboarding::copyListenCommand() {
    // An empty command leaves the clipboard's present content alone.
    if (!perm_.listenCommand().isEmpty())
        WindowActions::putOnClipboard(perm_.listenCommand());
}
