#pragma once
// What the main window's pages do outside themselves: the clipboard, the browser, the desktop's
// settings, the login item, the onboarding window, and the few commands of other models the pages
// call. Every hook is optional; a missing one does nothing.
#include "common/LinkOpener.h"

#include <QObject>
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

class LoginItem;
class UrlOpener;

class WindowActions : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY launchAtLoginChanged)
    Q_PROPERTY(QString deviceCode READ deviceCode NOTIFY deviceCodeChanged)
    Q_PROPERTY(QString versionLabel READ versionLabel CONSTANT)
    Q_PROPERTY(QString appVersion READ appVersion CONSTANT)
    Q_PROPERTY(QString webPage READ webPage CONSTANT)
    Q_PROPERTY(bool automaticUpdates READ automaticUpdates CONSTANT)
    Q_PROPERTY(bool captionsAvailable READ captionsAvailable CONSTANT)
    Q_PROPERTY(QVariantList languages READ languages CONSTANT)
    // The web links of the pages: opened through it, and shown where they failed to open.
    Q_PROPERTY(QObject* links READ linksObject CONSTANT)
public:
    struct Hooks {
        std::function<void(const QString& pane)> openSettings;  // Permissions::openSettings
        std::function<void()> recheck;                          // the repair card's "重新檢查"
        std::function<void()> openOnboarding;                   // raise the program, open "onboarding"
        std::function<void()> requestSpeech;                    // subtitles switched on
        std::function<void()> applyAppearance;                  // Theme::applyAppearance
        std::function<QString()> deviceCode;                    // Cloud::deviceCode
        QString versionLabel;     // the sidebar's version line
        QString appVersion;       // the help page's footer
        QString webPage;          // https address of the product page
        bool automaticUpdates = false;  // whether the updater can download and install by itself
        bool captionsAvailable = true;  // whether this computer has a speech recogniser for captions
    };

    WindowActions(LoginItem& loginItem, UrlOpener& urls, Hooks hooks, QObject* parent = nullptr);

    // Empties the clipboard and puts text on it as plain text only (putOnClipboard).
    Q_INVOKABLE void copyText(const QString& text);
    static void putOnClipboard(const QString& text);
    // Web addresses only, to the desktop's opener; `place` names where the link was clicked, where
    // the address then shows when no browser could be opened (links()).
    Q_INVOKABLE void openUrl(const QString& url, const QString& place = QString());
    LinkOpener& links() { return links_; }
    QObject* linksObject() { return &links_; }
    Q_INVOKABLE void openSettings(const QString& pane);
    Q_INVOKABLE void recheck();
    Q_INVOKABLE void openOnboarding();
    Q_INVOKABLE void requestSpeech();
    Q_INVOKABLE void applyAppearance();

    // The login item as the desktop has it (read anew each time).
    bool launchAtLogin() const;
    // Registers or removes the login item. On failure nothing is said; the switch shows what the
    // desktop really has.
    Q_INVOKABLE void setLaunchAtLogin(bool on);

    QString deviceCode() const;
    // Asks the code again (it may have come from the service since).
    Q_INVOKABLE void refreshDeviceCode() { emit deviceCodeChanged(); }
    QString versionLabel() const { return hooks_.versionLabel; }
    QString appVersion() const { return hooks_.appVersion; }
    QString webPage() const { return hooks_.webPage; }
    bool automaticUpdates() const { return hooks_.automaticUpdates; }
    bool captionsAvailable() const { return hooks_.captionsAvailable; }
    // The interface languages as [{code, name}], in the settings page's order.
    QVariantList languages() const;

    // The product's web page on the web site: the base address with the path "/saytype/".
    static QString productPage(const QString& webBase);

    // A unit count with the locale's grouping.
    Q_INVOKABLE QString formatUnits(double n) const;
    // Short date and time with relative day words, in the interface locale.
    Q_INVOKABLE QString relativeDateTime(const QDateTime& t) const;
    // Whether the service status holds a week report worth a card, and the card's figures
    // (with the "from" and "to" dates as texts).
    Q_INVOKABLE bool weekReportShows(const QVariant& raw) const;
    Q_INVOKABLE QVariantMap weekReport(const QVariant& raw) const;

signals:
    void launchAtLoginChanged();
    void deviceCodeChanged();

private:
    LoginItem& loginItem_;
    LinkOpener links_;
    Hooks hooks_;
};
