/*
 * Owns all that a MainWindow needs and connects it in the constructor, by pointers to the fake
 * models and by lambdas that read the rig's fields when called. A case typically opens the window,
 * assigns model fields, calls changed() and then looks up items by name. open(), go() and
 * changed() let the QML settle before they return, so items can be inspected at once.
 */
#pragma once
// The main window as the program builds it, offscreen, over the stand-in models of
// FakeWindowModels.h: its settings, its actions (every hook called recorded in hooks) and the
// window registry. Texts are their keys unless a lookup is given (the program's tables, for
// the language tests); captions are offered unless told otherwise.
#include "FakeWindowModels.h"
#include "platform/desktop/FakeUrlOpener.h"
#include "platform/loginitem/FakeLoginItem.h"
#include "tests/support/QmlHarness.h"
#include "window/AppWindows.h"
#include "window/main/MainNav.h"
#include "window/main/MainWindow.h"
#include "window/main/WindowActions.h"
#include "window/settings/UserSettings.h"

#include <QDate>
#include <QQuickWindow>

#include <memory>

struct MainWindowRig {
    // The harness copies texts before the member takes it by move; this holds because qml is
    // declared ahead of texts.
    explicit MainWindowRig(bool captions = true, const QString& language = QStringLiteral("zh"),
                           TextLookup::Lookup texts = &fillKey)
        : qml(texts), language(language), captionsAvailable(captions), texts(std::move(texts)) {
        MainWindow::Models m;
        m.permissions = &perm;
        m.usage = &usage;
        m.dictation = &dict;
        m.announce = &announce;
        m.updates = &updates;
        m.recent = &recent;
        m.termsSync = &sync;
        m.refreshUsage = [this] { ++refreshes; };
        m.clock = [this] { return now; };
        main = std::make_unique<MainWindow>(windows, settings, actions, m);
    }
    // The lambdas capture this and MainWindow gets the addresses of members, so a copy would still
    // point into the first rig.
    MainWindowRig(const MainWindowRig&) = delete;
    MainWindowRig& operator=(const MainWindowRig&) = delete;

    // Members are built in the order written, and later initialisers use earlier ones: settings,
    // actions and windows all need qml. Keep the order when adding one.
    QmlHarness qml;
    QString language;
    bool captionsAvailable;
    TextLookup::Lookup texts;
    UserSettings settings{qml.defaults(), [this] { return language; }};
    FakeLoginItem login;
    FakeUrlOpener urls;
    QStringList hooks;
    QString code = QStringLiteral("shuojian-dc-01-abcd");
    // The hooks are given by position. Most just record their name; applyAppearance also applies
    // it to the harness's theme, and the code hook returns the current value of code unrecorded.
    WindowActions actions{login, urls,
                          WindowActions::Hooks{[this](const QString& p) { hooks << QStringLiteral("openSettings ") + p; },
                                               [this] { hooks << QStringLiteral("recheck"); },
                                               [this] { hooks << QStringLiteral("openOnboarding"); },
                                               [this] { hooks << QStringLiteral("requestSpeech"); },
                                               [this] {
                                                   hooks << QStringLiteral("applyAppearance");
                                                   qml.theme().applyAppearance();
                                               },
                                               [this] { return code; }, QStringLiteral("1.0 (10)"), QStringLiteral("1.0"),
                                               QStringLiteral("https://example.com/saytype/"), false, captionsAvailable}};
    FakePerm perm;
    FakeUsage usage;
    FakeDict dict;
    FakeAnnounce announce;
    FakeUpdates updates;
    FakeRecentSource recent;
    FakeTermsSync sync;
    // A fixed time for the window's clock, so results don't depend on the day of the run; a case
    // may move it.
    QDateTime now = QDateTime(QDate(2026, 3, 2), QTime(9, 30));
    int refreshes = 0;
    AppWindows windows{qml.engine(), qml.defaults(), [this](const QString& k) { return texts(k, {}, std::nullopt); }};
    // Declared last and so destroyed first, while the models and the registry it uses still exist.
    std::unique_ptr<MainWindow> main;

    // The main window opened at the full width and the given height.
    QQuickWindow* open(int height = 2400) {
        QQuickWindow* w = main->open();
        if (w) {
            w->resize(860, height);
            qml.settle();
        }
        return w;
    }
    // Null while the main window is closed; root() and item() use it unchecked and so need an open
    // window.
    QQuickWindow* window() { return windows.find(MainWindow::id); }
    QQuickItem* root() { return window()->contentItem(); }
    QQuickItem* item(const QString& name) { return QmlHarness::findItem(root(), name); }
    void go(const QString& tab) {
        main->nav().setTab(tab);
        qml.settle();
    }
    // Every model tells its page that it changed.
    void changed() {
        // Covers these four models; after a change to dict or sync a case emits their own signals.
        emit perm.changed();
        emit usage.changed();
        emit announce.changed();
        emit updates.changed();
        qml.settle();
    }
};
