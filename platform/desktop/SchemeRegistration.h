#pragma once
// This program as the user's handler of its own address scheme where the desktop has none, the
// way desktop tools register themselves: a desktop entry for this executable in the user's
// applications folder (hidden from menus), made the default for x-scheme-handler/<scheme> in the
// user's mimeapps.list. A copy run from its build folder (nothing installed) then receives the
// sign-in callback the browser hands to the desktop. A handler that exists (an installed copy's,
// or the user's choice) is left alone; only our own entry is rewritten, when the executable it
// names is gone.
#include "platform/foundation/Result.h"

#include <QByteArray>
#include <QString>

#include <functional>

class SchemeRegistration {
public:
    struct Config {
        QString scheme;     // "shuojian"
        QString desktopId;  // the entry's file name, "<id>.desktop"
        QString program;    // absolute path of this executable
        QString name;       // the entry's Name
        QString icon;       // the entry's Icon
        // Where the entry and the defaults go; empty: $XDG_DATA_HOME/applications, $XDG_CONFIG_HOME.
        QString applicationsFolder;
        QString configFolder;
        // Whether the desktop has a program for an address of the scheme (empty: GIO's default
        // handler for it, whose entry must name a program that exists).
        std::function<bool(const QString& scheme)> hasHandler;
    };

    enum class Outcome {
        present,    // a handler was there: nothing written
        refreshed,  // our entry named an executable that is gone: it names this one now
        registered  // there was none: our entry was written and made the default
    };

    explicit SchemeRegistration(Config config);

    Result<Outcome> ensure();

    QString entryPath() const;
    QString mimeappsPath() const;
    QByteArray entryContents() const;
    // mimeapps.list with `mime` = `desktopId` in its [Default Applications] group, every other
    // line as it was.
    static QByteArray withDefault(const QByteArray& mimeapps, const QString& mime, const QString& desktopId);
    // GIO's answer for the scheme.
    static bool desktopHasHandler(const QString& scheme);

private:
    Status writeEntry() const;
    Status setDefault() const;

    Config c_;
};
