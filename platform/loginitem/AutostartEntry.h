#pragma once
// The login item as an XDG autostart entry, <autostart folder>/<bundle id>.desktop, whose command
// line carries "--autostart" so a launch at login can be told from one by the user. It carries the
// installed entry's name (in every interface language) and icon, names the program again as its
// TryExec, and is written through the atomic writer: a full disk leaves no empty or short entry.
//
// "Enabled" means the desktop will start something from it: the file is a desktop entry that
// GLib loads (its Exec's program, and its TryExec's if any, exist and can be run), not switched
// off by Hidden=true or the desktop's own X-GNOME-Autostart-enabled=false. A file the user
// switched off is left as it is until enable() or disable() is called.
#include "platform/foundation/Paths.h"
#include "platform/loginitem/LoginItem.h"

#include <QString>
#include <QStringList>

class AutostartEntry : public LoginItem {
public:
    // program: absolute path of the executable to start. folder empty: $XDG_CONFIG_HOME/autostart.
    // disk: the writer's calls (tests play a full disk).
    AutostartEntry(QString bundleId, QString program, QString folder = {}, Paths::DiskCalls disk = {});

    State state() const override;
    Status enable() override;
    Status disable() override;

    // At launch: an entry that is on but names a program that is gone (a build folder deleted,
    // a copy moved) names this program from now on, so the user's "on" still starts something.
    // Only the program changes: the first word of Exec, and TryExec where it named the same
    // program (an entry without TryExec gains one after its Exec line); every other byte (the
    // user's keys such as NotShowIn or a start delay, comments, line ends, the mode) stays. An
    // entry naming another copy that is there is left alone. The program that was named when the
    // entry was pointed here, else empty; an error, the file untouched, when it cannot be read
    // or its Exec line is not one this can rewrite.
    Result<QString> followThisProgram();

    QString filePath() const;

    // The Exec value for an argument list: each argument quoted where the Desktop Entry rules
    // require it, "%" doubled, then escaped as a desktop-file string. Empty when an argument holds
    // a control character, which an Exec line cannot carry.
    static QString execLine(const QStringList& args);
    // A desktop-file string holding `s` as it is: "\" doubled, a leading blank escaped so the
    // reader keeps it.
    static QString stringValue(const QString& s);
    // The file's content. TryExec names the program, so a desktop skips the entry once the
    // program is uninstalled.
    QByteArray contents() const;

private:
    QString bundleId_;
    QString program_;
    QString folder_;
    Paths::DiskCalls disk_;
};
