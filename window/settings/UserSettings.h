#pragma once
// The settings the main window's pages read and write, typed, with one change signal per key, for
// QML. A key that is missing or holds another type reads as its default; writes store the type
// the rest of the program reads. Follows changes made elsewhere (the onboarding's consent, ...).
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class Defaults;

class UserSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(double pauseSec READ pauseSec WRITE set_pauseSec NOTIFY pauseSecChanged)
    Q_PROPERTY(QString endMode READ endMode WRITE set_endMode NOTIFY endModeChanged)
    Q_PROPERTY(QString script READ script WRITE set_script NOTIFY scriptChanged)
    Q_PROPERTY(QString style READ style WRITE set_style NOTIFY styleChanged)
    Q_PROPERTY(QString language READ language WRITE set_language NOTIFY languageChanged)
    Q_PROPERTY(QString appearance READ appearance WRITE set_appearance NOTIFY appearanceChanged)
    Q_PROPERTY(bool consent READ consent WRITE set_consent NOTIFY consentChanged)
    Q_PROPERTY(bool showDock READ showDock WRITE set_showDock NOTIFY showDockChanged)
    Q_PROPERTY(bool subtitles READ subtitles WRITE set_subtitles NOTIFY subtitlesChanged)
    Q_PROPERTY(bool sound READ sound WRITE set_sound NOTIFY soundChanged)
    Q_PROPERTY(bool dictationShortcutDone READ dictationShortcutDone WRITE set_dictationShortcutDone NOTIFY dictationShortcutDoneChanged)
    Q_PROPERTY(bool myPageSeen READ myPageSeen WRITE set_myPageSeen NOTIFY myPageSeenChanged)
    Q_PROPERTY(bool contactSeen READ contactSeen WRITE set_contactSeen NOTIFY contactSeenChanged)
    // The pause picker: "1", "2" or "3" from the effective pause; writing stores the number
    // (2.0 when the text is not a number).
    Q_PROPERTY(QString pauseChoice READ pauseChoice WRITE setPauseChoice NOTIFY pauseSecChanged)
    Q_PROPERTY(int effectivePause READ effectivePause NOTIFY pauseSecChanged)
    // The interface language in force ("system" resolved), for rows shown only in Chinese.
    Q_PROPERTY(QString uiLanguage READ uiLanguage NOTIFY languageChanged)

public:
    // uiLanguage: the stored choice → the language in force (the program passes
    // L10n::currentLanguage's rule).
    UserSettings(Defaults& defaults, std::function<QString()> uiLanguage, QObject* parent = nullptr);

    // Missing, zero or negative: 2; below 1.25: 1; below 2.5: 2; else 3.
    static int effectivePause(std::optional<double> stored);
    int effectivePause() const;
    QString pauseChoice() const { return QString::number(effectivePause()); }
    void setPauseChoice(const QString& text);
    QString uiLanguage() const { return uiLanguage_ ? uiLanguage_() : language(); }

    Defaults& defaults() const { return defaults_; }

    double pauseSec() const;
    void set_pauseSec(const double& v);
    QString endMode() const;
    void set_endMode(const QString& v);
    QString script() const;
    void set_script(const QString& v);
    QString style() const;
    void set_style(const QString& v);
    QString language() const;
    void set_language(const QString& v);
    QString appearance() const;
    void set_appearance(const QString& v);
    bool consent() const;
    void set_consent(const bool& v);
    bool showDock() const;
    void set_showDock(const bool& v);
    bool subtitles() const;
    void set_subtitles(const bool& v);
    bool sound() const;
    void set_sound(const bool& v);
    bool dictationShortcutDone() const;
    void set_dictationShortcutDone(const bool& v);
    bool myPageSeen() const;
    void set_myPageSeen(const bool& v);
    bool contactSeen() const;
    void set_contactSeen(const bool& v);

signals:
    void pauseSecChanged();
    void endModeChanged();
    void scriptChanged();
    void styleChanged();
    void languageChanged();
    void appearanceChanged();
    void consentChanged();
    void showDockChanged();
    void subtitlesChanged();
    void soundChanged();
    void dictationShortcutDoneChanged();
    void myPageSeenChanged();
    void contactSeenChanged();

private:
    Defaults& defaults_;
    std::function<QString()> uiLanguage_;
};
