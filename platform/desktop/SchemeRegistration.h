#pragma once
// This program as the user's handler of its own address scheme where the desktop has none, the
// way desktop tools register themselves: a desktop entry for this executable in the user's
// applications folder (hidden from menus, marked as this program's own), made the default for
// x-scheme-handler/<scheme> in the user's mimeapps.list. A copy run from its build folder (nothing
// installed) then receives the sign-in callback the browser hands to the desktop. A handler that
// exists (an installed copy's, or the user's choice) is left alone.
//
// mimeapps.list is the user's file: it is edited only when it is a regular file that reads whole
// (up to 1 MiB) and that its owner may write, or a link to one; only the handler's line changes,
// every other byte, the file's mode and a symbolic link's target stay, and the new content
// replaces the old through the atomic writer. Anything else there (a FIFO, a folder, a link to
// nothing) is left as it is, and the error says why. The line goes where GLib's key-file reader
// takes it: groups of one name are one group there, and of a key written twice the last line
// counts.
//
// GIO is asked afresh in a child process with a deadline: in this process it learns of an edit
// only through its folder watch, which never sees one made behind a symbolic link, and a read of
// its that blocks (a FIFO at mimeapps.list) could never be taken back. The calls below block their
// thread for up to that deadline per question; the program makes them off its main thread.
//
// What this program wrote (its own entry and that line) is removed once an installed entry takes
// the scheme or the program the entry names is gone; bytes it appended to the end of the file (a
// group of its own, a file it made) go with it while the file still ends with them, so the user's
// file comes back as it was.
#include "platform/desktop/DeadlineChild.h"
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
        // GIO's default handler for an address of the scheme, and the ids of every entry GIO
        // would start for one; an error when GIO gave no answer. Empty: GIO asked in a child
        // process (askDesktop) with the program and limits below.
        std::function<Result<Handler>(const QString& scheme)> defaultHandler;
        std::function<Result<QStringList>(const QString& scheme)> handlers;
        // The program that answers kAnswerSwitch (empty: this executable), and how long it may
        // take; a stop request ends the wait.
        QString answerProgram;
        DeadlineChild::Limits answerLimits;
        // The writer's calls (tests play a full disk).
        Paths::DiskCalls disk;
    };

    // GIO's answers for a scheme, as a child process gives them.
    struct DesktopAnswer {
        Handler defaultHandler;
        QStringList handlers;
    };

    // What this program appended to the end of mimeapps.list (its group, or its line under the
    // group's heading at the end), and whether it made the file; kept in its entry.
    struct Appended {
        QByteArray tail;
        bool madeFile = false;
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
        // GIO gave no answer on whether another entry takes the scheme: nothing was removed
        // (problem says why).
        bool undecided = false;
        std::optional<Error> problem;
    };

    explicit SchemeRegistration(Config config);

    // Before a sign-in: this program as the handler where GIO names none. An error says why the
    // handler could not be set (mimeapps.list left as it is and why, a full disk, GIO naming
    // another or not answering); nothing is written while GIO does not answer.
    Result<Outcome> ensure();
    // Removes our entry and our line once an entry not ours takes the scheme or the program ours
    // names is gone (and our line where our entry is gone already).
    Tidied tidy();

    QString entryPath() const;
    QString mimeappsPath() const;
    // The entry for a program, marked as ours; legacy: as versions before the mark wrote it.
    QByteArray entryContents(bool legacy = false) const { return entryContentsFor(c_.program, legacy, Appended()); }
    QByteArray entryContentsFor(const QString& program, bool legacy) const {
        return entryContentsFor(program, legacy, Appended());
    }
    // With what the registration appended to mimeapps.list, for its removal to take back.
    QByteArray entryContentsFor(const QString& program, bool legacy, const Appended& appended) const;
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

    // The hidden switch of the child that answers for GIO: `<program> --print-gio-handlers <scheme>`.
    static constexpr const char* kAnswerSwitch = "--print-gio-handlers";
    // In main(), before anything else: when the command line is that switch, prints GIO's answers
    // for this process's environment and gives the exit status; nothing otherwise.
    static std::optional<int> answerIfAsked(int argc, char** argv);
    // GIO's answers asked afresh in a child process (`program`, this executable when empty).
    static Result<DesktopAnswer> askDesktop(const QString& scheme, const QString& program,
                                            const DeadlineChild::Limits& limits);

    static constexpr qint64 kMaxMimeapps = 1 << 20;

private:
    // mimeapps.list as read for an edit.
    struct Mimeapps {
        QString file;  // the file edited: the path, or the final target of a link there
        bool exists = false;
        QString missingTarget;  // a link there names this, which is not there
        QByteArray bytes;
        mode_t mode = 0644;
    };
    bool isOurs(const Handler& h) const;
    Status writeEntry(const Appended& appended) const;
    // Reads mimeapps.list whole (missing, or a link to nothing: empty); an error says why it is
    // left as it is.
    Result<Mimeapps> readMimeapps() const;
    // Why `m` may not be replaced by other bytes (a link to nothing, a read-only file); none when
    // it may.
    std::optional<Error> unwritable(const Mimeapps& m) const;
    Status writeMimeapps(const Mimeapps& m, const QByteArray& bytes) const;
    QString mime() const;

    Config c_;
};
