#pragma once
// The main window ("main"): defines its kind in the window registry and hands its views the
// models they show. Built by the composition root from its collaborators; any model may be null
// (the view then shows defaults, and an extension slot stays empty).
//
// QML: qrc:/shuojian/window/MainRoot.qml with the properties nav, settings, actions, greeting,
// main, perm, usage, dictation, announce, updates, account, contact.
#include "window/AppWindows.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class Greeting;
class MainNav;
class QQuickWindow;
class RecentSource;
class UserSettings;
class WindowActions;

class MainWindow : public QObject {
    Q_OBJECT
public:
    static inline const QString id = QStringLiteral("main");

    struct Models {
        QObject* permissions = nullptr;  // Permissions
        QObject* usage = nullptr;        // Usage
        QObject* dictation = nullptr;    // Dictation (lastText, historyRev, queueCount, phase)
        QObject* announce = nullptr;     // AnnounceModel
        QObject* updates = nullptr;      // UpdateManager
        QObject* account = nullptr;      // the My page's account section (its view's model)
        QObject* contact = nullptr;      // the contact page (its view's model)
        RecentSource* recent = nullptr;  // the recent-dictations card
        QObject* termsSync = nullptr;    // vocabulary synchronisation (available, localRevChanged)
        std::function<void()> refreshUsage;       // each time the content comes on screen
        std::function<QDateTime()> clock;         // the greeting's clock (default: now)
    };

    MainWindow(AppWindows& windows, UserSettings& settings, WindowActions& actions, Models models,
               QObject* parent = nullptr);
    ~MainWindow() override;

    static AppWindows::Kind kind(std::function<QVariantMap()> properties);

    MainNav& nav() { return *nav_; }
    // Shows the window (made when needed) on the page the navigation holds.
    QQuickWindow* open();

    // The view's calls.
    Q_INVOKABLE void contentShown();
    // A fresh recent-list model owned by `owner` (the card); null without a recent source.
    Q_INVOKABLE QObject* newRecentList(QObject* owner);
    // Fresh models of the vocabulary card and the output-language card, owned by `owner`.
    Q_INVOKABLE QObject* newTermsModel(QObject* owner);
    Q_INVOKABLE QObject* newOutputLanguages(QObject* owner);

private:
    AppWindows& windows_;
    UserSettings& settings_;
    WindowActions& actions_;
    Models models_;
    MainNav* nav_;
    Greeting* greeting_;
};
