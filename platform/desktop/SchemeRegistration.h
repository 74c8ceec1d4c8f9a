#pragma once
// This program as the user's handler of its own address scheme where the desktop has none, the
// way desktop tools register themselves: a desktop entry for this executable in the user's
// applications folder (hidden from menus, marked as this program's own), made the default for
// x-scheme-handler/<scheme> in the user's mimeapps.list. A copy run from its build folder (nothing
// installed) then receives the sign-in callback the browser hands to the desktop. A handler that
// exists (an installed copy's, or the user's choice) is left alone.
//
// mimeapps.list is the user's file: it is edited only when it is a regular file that reads whole
// (up to 1 MiB); only the handler's line changes, every other byte, the file's mode and a
// symbolic link's target stay, and the new content replaces the old through the atomic writer.
// The line goes where GLib's key-file reader takes it: groups of one name are one group there, and
// of a key written twice the last line counts.
//
// What this program wrote (its own entry and that line) is removed once an installed entry takes
// the scheme or the program the entry names is gone.
#include "platform/foundation/Paths.h"
#include "platform/foundation/Result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class SchemeRegistration {
public:
    // A handler as GIO names it: its desktop entry's id and the program it starts (empty id: none).
    struct Handler {
        QString id;
        QString program;
    };

    struct Config {
        QString scheme;     // "shuojian"
        QString desktopId;  // the entry's file name, "<id>.desktop"
        QString program;    // absolute path of this executable
        // Where the entry and the defaults go; empty: $XDG_DATA_HOME/applications, $XDG_CONFIG_HOME.
        QString applicationsFolder;
        QString configFolder;
        // GIO's default handler for an address of the scheme (empty: GIO in this process).
        std::function<Handler(const QString& scheme)> defaultHandler;
        // The ids of every entry GIO would start for an address of the scheme (empty: GIO).
        std::function<QStringList(const QString& scheme)> handlers;
        // How long GIO may take to learn of what was written (its folder watch tells it), while
        // it still names no handler.
        int settleMs = 3000;
        // The writer's calls (tests play a full disk).
        Paths::DiskCalls disk;
    };

    enum class Outcome {
        present,    // a handler was there: nothing written
        registered  // there was none: our entry was written, made the default, and GIO names it
    };

    // What tidy() removed, and why something of ours could not be removed.
    struct Tidied {
        bool entry = false;    // our entry
        bool line = false;     // our line in mimeapps.list
        QString program;       // the program our entry named
        bool programGone = false;
        std::optional<Error> problem;
    };

    explicit SchemeRegistration(Config config);

    // Before a sign-in: this program as the handler where GIO names none. An error says why the
    // handler could not be set (mimeapps.list unreadable, a full disk, GIO naming another).
    Result<Outcome> ensure();
    // Removes our entry and our line once an entry not ours takes the scheme or the program ours
    // names is gone (and our line where our entry is gone already).
    Tidied tidy();

    QString entryPath() const;
    QString mimeappsPath() const;
    // The entry for a program, marked as ours; legacy: as versions before the mark wrote it.
    QByteArray entryContents(bool legacy = false) const;
    QByteArray entryContentsFor(const QString& program, bool legacy) const;
    // mimeapps.list with `mime` = `desktopId` where GLib reads it in [Default Applications]:
    // the line it reads now replaced, else a line after the group's first heading, else the group
    // added at the end; every other byte as it was.
    static QByteArray withDefault(const QByteArray& mimeapps, const QString& mime, const QString& desktopId);
    // mimeapps.list without the [Default Applications] lines that give `mime` to `desktopId`.
    static QByteArray withoutDefault(const QByteArray& mimeapps, const QString& mime, const QString& desktopId);
    // GIO's answers for the scheme, in this process.
    static Handler desktopHandler(const QString& scheme);
    static QStringList desktopHandlers(const QString& scheme);
    static bool desktopHasHandler(const QString& scheme) { return !desktopHandler(scheme).id.isEmpty(); }

    static constexpr qint64 kMaxMimeapps = 1 << 20;

private:
    bool isOurs(const Handler& h) const;
    Status writeEntry() const;
    // Reads mimeapps.list whole (a missing file is empty), writes change(old) when it differs.
    // True when something was written.
    Result<bool> editMimeapps(const std::function<QByteArray(const QByteArray&)>& change) const;
    QString mime() const;

    Config c_;
};
