#pragma once
// Which page the main window shows. Not stored: every launch starts on "首頁"; within one run a
// reopened window shows the page last chosen. The values are the pages' Traditional Chinese
// titles; a value outside them shows the home page with no entry highlighted.
#include <QObject>
#include <QString>
#include <QStringList>

class UserSettings;

class MainNav : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString tab READ tab WRITE setTab NOTIFY tabChanged)
    Q_PROPERTY(QString page READ page NOTIFY tabChanged)
    Q_PROPERTY(QStringList entries READ entries CONSTANT)
public:
    static inline const QString home = QStringLiteral("首頁");
    static inline const QString mine = QStringLiteral("我的");
    static inline const QString settings = QStringLiteral("設定");
    static inline const QString help = QStringLiteral("使用說明");
    static inline const QString contact = QStringLiteral("聯絡我們");

    explicit MainNav(UserSettings& settings, QObject* parent = nullptr);

    QString tab() const { return tab_; }
    void setTab(const QString& tab);
    // The page to show for tab (home for any unknown value).
    static QString pageFor(const QString& tab);
    QString page() const { return pageFor(tab_); }
    // The four sidebar entries, in order (the contact row is apart).
    static QStringList entries();

    // A sidebar entry clicked: shows it; "我的" also clears its badge for good.
    Q_INVOKABLE void choose(const QString& entry);
    // The sidebar's contact row clicked: clears its badge, shows the contact page. The shell's own
    // contact actions call setTab(contact) and leave the badge.
    Q_INVOKABLE void chooseContact();

signals:
    void tabChanged();

private:
    UserSettings& settings_;
    QString tab_ = home;
};
