#pragma once
// The first-run guide: welcome, consent to cloud recognition, the grants, the system dictation
// shortcut, its picture, and one test dictation. The step and the answers live here; the view
// (OnboardingView.qml) draws them. Finishing marks the guide done and replaces its window by the
// main window.
//
// On this desktop speech recognition can never be granted, so its row is not offered
// (showSpeechRow); the system's own dictation is never on, so the shortcut steps find it off; no
// picture of the system setting is shipped (showPicture).
#include "window/AppWindows.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class Defaults;
class LinkOpener;
class Permissions;
class TryItOnce;

class Onboarding : public QObject {
    Q_OBJECT
    Q_PROPERTY(int step READ step NOTIFY stepChanged)
    Q_PROPERTY(bool consent READ consent NOTIFY consentChanged)
    Q_PROPERTY(bool shortcutDone READ shortcutDone NOTIFY shortcutDoneChanged)
    Q_PROPERTY(bool onboarded READ onboarded NOTIFY onboardedChanged)
    Q_PROPERTY(QObject* perm READ permObject CONSTANT)
    Q_PROPERTY(bool showSpeechRow READ showSpeechRow CONSTANT)
    Q_PROPERTY(bool showPicture READ showPicture CONSTANT)
    // Step 3: both required grants are there. Step 4: the shortcut cannot compete.
    Q_PROPERTY(bool grantsDone READ grantsDone NOTIFY grantsDoneChanged)
    Q_PROPERTY(bool shortcutClear READ shortcutClear NOTIFY shortcutClearChanged)
    // Step 6's test, made afresh each time step 6 is shown; null on the other steps.
    Q_PROPERTY(QObject* tryOnce READ tryOnce NOTIFY tryOnceChanged)
    // Opens the privacy page; shows its address at "guide.privacy" when no browser could (null: none).
    Q_PROPERTY(QObject* links READ linksObject CONSTANT)

public:
    static inline const QString kOnboardedKey = QStringLiteral("onboarded");
    static inline const QString kConsentKey = QStringLiteral("consent");
    static inline const QString kShortcutDoneKey = QStringLiteral("dictationShortcutDone");
    static inline const QString kPrivacyPath = QStringLiteral("/saytype/privacy");
    static constexpr int kSteps = 6;
    static inline const QString kWindowId = QStringLiteral("onboarding");
    // The bottom bar's buttons lie within this much of the window's bottom edge: a bar 64 high,
    // buttons at most 36 high in its middle, and a focus ring.
    static constexpr int kButtonsReach = 52;

    struct Hooks {
        std::function<void()> activate;                  // bring this program to the front
        std::function<void()> openMain;                  // the main window
        std::function<void()> closeGuide;                // this guide's window
        LinkOpener* links = nullptr;                     // the privacy page
    };

    // dictation: the dictation controller the test watches (see TryItOnce).
    Onboarding(Defaults& settings, Permissions& perm, QObject* dictation, Hooks hooks, QObject* parent = nullptr);

    // The guide's window, 780 × 600 and fixed, showing `guide`: each new window starts it afresh
    // at step 1 (a change of language rebuilds the view where the user is). `bar` is the band the
    // dictation bar may cover during the test, which the guide's buttons stay clear of.
    static AppWindows::Kind kind(Onboarding& guide, AppWindows::Clearance bar);

    int step() const { return step_; }
    bool consent() const;
    bool shortcutDone() const;
    bool onboarded() const;
    QObject* permObject() const;
    static bool showSpeechRow() { return false; }
    static bool showPicture() { return false; }
    bool grantsDone() const;
    bool shortcutClear() const;
    QObject* tryOnce() const;
    QObject* linksObject() const;

    // Back to step 1 without a test: the guide as a new window shows it.
    void restart();

    // The buttons of the bottom bar.
    Q_INVOKABLE void back();
    Q_INVOKABLE void next();      // steps 1, 3 (when grantsDone), 4 (when shortcutClear), 5
    Q_INVOKABLE void answer(bool agree);  // step 2
    Q_INVOKABLE void skip();      // step 4: to the test; step 6: finish
    Q_INVOKABLE void finish();
    // Step 4: "我已改好" / "已改好 ✓".
    Q_INVOKABLE void toggleShortcutDone();
    // Step 2's link: the web site's base address and the privacy path.
    Q_INVOKABLE void openPrivacy();
    // Step 3's buttons.
    Q_INVOKABLE void allow(const QString& key);        // "mic", "ax"
    Q_INVOKABLE void openSettings(const QString& key);  // "mic", "ax", "dictation"
    // Step 3, where reading the keyboards takes a group (a Wayland session): its command, for a
    // terminal, onto the clipboard.
    Q_INVOKABLE void copyListenCommand();
    // The web site's base address (a build setting).
    static QString privacyUrl();

signals:
    void stepChanged();
    void consentChanged();
    void shortcutDoneChanged();
    void onboardedChanged();
    void grantsDoneChanged();
    void shortcutClearChanged();
    void tryOnceChanged();

private:
    void setStep(int s);

    Defaults& settings_;
    Permissions& perm_;
    QPointer<QObject> dictation_;
    Hooks hooks_;
    int step_ = 1;
    TryItOnce* try_ = nullptr;
};
