#pragma once
// The login item as an XDG autostart entry, <autostart folder>/<bundle id>.desktop, whose command
// line carries "--autostart" so a launch at login can be told from one by the user.
//
// "Enabled" means the file exists, is a desktop entry, and is not switched off: neither
// Hidden=true nor the desktop's own X-GNOME-Autostart-enabled=false. A file the user switched off
// is left as it is until enable() or disable() is called.
#include "platform/loginitem/LoginItem.h"

#include <QString>
#include <QStringList>

class AutostartEntry : public LoginItem {
public:
    // program: absolute path of the executable to start. folder empty: $XDG_CONFIG_HOME/autostart.
    AutostartEntry(QString bundleId, QString program, QString displayName, QString folder = {});

    State state() const override;
    Status enable() override;
    Status disable() override;

    QString filePath() const;

    // The Exec value for an argument list: each argument quoted where the Desktop Entry rules
    // require it, "%" doubled, then escaped as a desktop-file string. Empty when an argument holds
    // a control character, which an Exec line cannot carry.
    static QString execLine(const QStringList& args);
    // The file's content.
    QByteArray contents() const;

private:
    QString bundleId_;
    QString program_;
    QString name_;
    QString folder_;
};
