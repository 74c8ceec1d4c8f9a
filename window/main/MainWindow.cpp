/*
 * Registers the main window's kind and builds the objects its QML needs. The constructor makes the
 * navigation and the greeting, then defines the kind with a function that collects the QML
 * properties; open only asks the registry for the window by id. The view calls back: contentShown
 * refreshes the usage, and the other invokable methods make card models on request. Registry,
 * settings and actions are held by reference, so they must outlive their use here.
 */
#include "window/main/MainWindow.h"

#include "window/controls/ChipFlow.h"
#include "window/main/DateText.h"
#include "window/settings/OutputLanguages.h"
#include "window/my/TermsModel.h"
#include "window/home/Greeting.h"
#include "window/main/MainNav.h"
#include "window/my/RecentList.h"
#include "window/settings/UserSettings.h"
#include "window/main/WindowActions.h"

#include "common/L10n.h"

#include <QQuickWindow>

#include <cmath>

// nav_ and greeting_ are declared after models_, so models has already been moved into models_
// when the clock is needed; it must be read from models_, not from the parameter.
MainWindow::MainWindow(AppWindows& windows, UserSettings& settings, WindowActions& actions, Models models, QObject* parent)
    : QObject(parent), windows_(windows), settings_(settings), actions_(actions), models_(std::move(models)),
      nav_(new MainNav(settings, this)), greeting_(new Greeting(models_.clock, this)) {
    ChipFlow::registerType();
    windows_.define(id, kind([this] {
        // Every value is stored as a QObject pointer, also when null, so each name exists in QML
        // even without its model.
        return QVariantMap{{QStringLiteral("nav"), QVariant::fromValue<QObject*>(nav_)},
                           {QStringLiteral("settings"), QVariant::fromValue<QObject*>(&settings_)},
                           {QStringLiteral("actions"), QVariant::fromValue<QObject*>(&actions_)},
                           {QStringLiteral("greeting"), QVariant::fromValue<QObject*>(greeting_)},
                           {QStringLiteral("main"), QVariant::fromValue<QObject*>(this)},
                           {QStringLiteral("perm"), QVariant::fromValue(models_.permissions)},
                           {QStringLiteral("usage"), QVariant::fromValue(models_.usage)},
                           {QStringLiteral("dictation"), QVariant::fromValue(models_.dictation)},
                           {QStringLiteral("announce"), QVariant::fromValue(models_.announce)},
                           {QStringLiteral("updates"), QVariant::fromValue(models_.updates)},
                           {QStringLiteral("account"), QVariant::fromValue(models_.account)},
                           {QStringLiteral("contact"), QVariant::fromValue(models_.contact)}};
    }));
}

MainWindow::~MainWindow() = default;

AppWindows::Kind MainWindow::kind(std::function<QVariantMap()> properties) {
    AppWindows::Kind k;
    k.source = QUrl(QStringLiteral("qrc:/shuojian/window/MainRoot.qml"));
    k.size = QSize(860, 640);
    // The minimum equals the opening size: the window can grow but not shrink below it.
    k.minimumSize = QSize(860, 640);
    k.resizable = true;
    k.titleKey = QStringLiteral("說箋");
    k.frameName = QStringLiteral("ShuojianMainWindow");
    k.properties = std::move(properties);
    return k;
}

QQuickWindow* MainWindow::open() { return windows_.open(id); }

void MainWindow::contentShown() {
    if (models_.refreshUsage)
        models_.refreshUsage();
}

// owner becomes the list's QObject parent and deletes it; the QML engine does not garbage-collect
// an object that has a parent.
QObject* MainWindow::newRecentList(QObject* owner) {
    if (!models_.recent)
        return nullptr;
    auto* list = new RecentList(
        *models_.recent,
        [](double t) {
            // A damaged time from a file is drawn as 1970 rather than converted out of range.
            const double ms = std::isfinite(t) ? qBound(-1e15, t * 1000, 1e15) : 0;
            // ms now lies within ±10^15, so the cast cannot overflow: t = 1.7e9 s gives 1.7e12 ms.
            // A huge but finite time stops at the bound; only infinities and NaN become 0.
            const QDateTime when = QDateTime::fromMSecsSinceEpoch(qint64(ms));
            const QDateTime now = QDateTime::currentDateTime();
            const QString language = L10n::currentLanguage();
            const QString locale = L10n::formatLocaleName();
            QString day;
            switch (RecentRows::dayBucket(when, now)) {
            case RecentRows::Day::today:
                day = L10n::text(QStringLiteral("今天"));
                break;
            case RecentRows::Day::yesterday:
                day = L10n::text(QStringLiteral("昨天"));
                break;
            case RecentRows::Day::earlier:
                day = DateText::skeleton(when, QStringLiteral("Md"), locale, QTimeZone::systemTimeZone());
                break;
            }
            return day + QLatin1Char(' ') + DateText::timeOfDay(when, language, locale);
        },
        models_.dictation, owner);
    // The lambda holds the actions object itself, not this window, so that object must outlive the
    // list.
    WindowActions* actions = &actions_;
    list->copyText = [actions](const QString& text) { actions->copyText(text); };
    return list;
}

QObject* MainWindow::newTermsModel(QObject* owner) { return new TermsModel(settings_.defaults(), models_.termsSync, owner); }

QObject* MainWindow::newOutputLanguages(QObject* owner) {
    return new OutputLanguages(settings_.defaults(), models_.usage, [this] { return settings_.uiLanguage(); }, owner);
}
