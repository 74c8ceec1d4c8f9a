// GLib before any Qt header: its structures have a field named like Qt's "signals" keyword.
#include <gio/gdesktopappinfo.h>

#include "platform/loginitem/AutostartEntry.h"

#include "platform/foundation/EntryName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>

namespace {
constexpr qint64 kMaxAutostartEntry = 64 * 1024;

// Characters that make the Desktop Entry rules require an argument to be quoted.
bool needsQuotes(const QString& arg) {
    if (arg.isEmpty())
        return true;
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    for (QChar c : arg)
        if (reserved.contains(c))
            return true;
    return false;
}

bool hasControl(const QString& s) {
    for (QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    return false;
}

// Whether a program named on an Exec line can be run (a path, or a name on PATH). GLib's own
// check lets a file without execute permission pass.
bool programRuns(const QString& program) {
    if (program.isEmpty())
        return false;
    if (!program.contains(QLatin1Char('/')))
        return !QStandardPaths::findExecutable(program).isEmpty();
    const QFileInfo f(program);
    return f.isFile() && f.isExecutable();
}

// The entry as the desktop reads it: whether it is switched on, and whether GLib would start
// something from it, with the program its Exec names.
struct Reading {
    bool exists = false;  // something is at the path
    bool entry = false;   // a desktop entry of an application
    bool on = false;      // not switched off
    bool runs = false;    // GLib loads it: its programs are there and can be run
    QString program;      // Exec's program, as written
};

Reading readEntry(const QString& path) {
    Reading r;
    r.exists = QFileInfo(path).exists() || QFileInfo(path).isSymLink();
    const Result<QByteArray> data = Paths::readFile(path, kMaxAutostartEntry);
    if (!data)
        return r;
    GKeyFile* kf = g_key_file_new();
    if (g_key_file_load_from_data(kf, data.value().constData(), gsize(data.value().size()), G_KEY_FILE_NONE, nullptr) &&
        g_key_file_has_group(kf, G_KEY_FILE_DESKTOP_GROUP)) {
        gchar* type = g_key_file_get_string(kf, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_TYPE, nullptr);
        r.entry = g_strcmp0(type, G_KEY_FILE_DESKTOP_TYPE_APPLICATION) == 0;
        g_free(type);
        const auto flag = [&](const char* key, bool absent) {
            GError* e = nullptr;
            const gboolean v = g_key_file_get_boolean(kf, G_KEY_FILE_DESKTOP_GROUP, key, &e);
            if (e) {
                g_error_free(e);
                return absent;
            }
            return bool(v);
        };
        r.on = r.entry && !flag(G_KEY_FILE_DESKTOP_KEY_HIDDEN, false) && flag("X-GNOME-Autostart-enabled", true);
        gchar* exec = g_key_file_get_string(kf, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
        gchar** argv = nullptr;
        if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr) && argv[0])
            r.program = QString::fromUtf8(argv[0]);
        g_strfreev(argv);
        g_free(exec);
        if (r.entry) {
            // GLib refuses an entry whose Exec or TryExec program is missing or cannot be run.
            GDesktopAppInfo* info = g_desktop_app_info_new_from_keyfile(kf);
            r.runs = info != nullptr && programRuns(r.program);
            if (info)
                g_object_unref(info);
        }
    }
    g_key_file_free(kf);
    return r;
}

// Whether a program named on an Exec line is there at all (a path, or a name on PATH).
bool programThere(const QString& program) {
    if (program.isEmpty())
        return false;
    if (program.contains(QLatin1Char('/')))
        return QFileInfo::exists(program);
    return !QStandardPaths::findExecutable(program).isEmpty();
}
}  // namespace

AutostartEntry::AutostartEntry(QString bundleId, QString program, QString folder, Paths::DiskCalls disk)
    : bundleId_(std::move(bundleId)), program_(std::move(program)), folder_(std::move(folder)), disk_(std::move(disk)) {
    if (folder_.isEmpty())
        folder_ = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

QString AutostartEntry::filePath() const { return folder_ + QLatin1Char('/') + bundleId_ + QStringLiteral(".desktop"); }

QString AutostartEntry::execLine(const QStringList& args) {
    QStringList parts;
    for (const QString& arg : args) {
        if (hasControl(arg))
            return {};
        QString a = arg;
        a.replace(QLatin1Char('%'), QStringLiteral("%%"));
        if (needsQuotes(arg)) {
            QString quoted;
            for (QChar c : a) {
                if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                    quoted += QLatin1Char('\\');
                quoted += c;
            }
            a = QLatin1Char('"') + quoted + QLatin1Char('"');
        }
        parts << a;
    }
    // The value is also a desktop-file string, whose own escape is the backslash.
    QString line = parts.join(QLatin1Char(' '));
    line.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return line;
}

QByteArray AutostartEntry::contents() const {
    QString out;
    out += QStringLiteral("[Desktop Entry]\n");
    out += QStringLiteral("Type=Application\n");
    out += EntryName::lines();
    out += QStringLiteral("Exec=") + execLine({program_, QStringLiteral("--autostart")}) + QLatin1Char('\n');
    out += QStringLiteral("Terminal=false\n");
    out += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    return out.toUtf8();
}

LoginItem::State AutostartEntry::state() const {
    const Reading r = readEntry(filePath());
    if (!r.exists)
        return State::notRegistered;
    return r.on && r.runs ? State::enabled : State::disabled;
}

Status AutostartEntry::enable() {
    if (!QFileInfo(program_).isAbsolute() || hasControl(program_))
        return Error(ErrorDomain::posix, EINVAL, QStringLiteral("program path cannot start at login"));
    if (!QDir().mkpath(folder_))
        return Error(ErrorDomain::posix, EACCES, QStringLiteral("cannot make the autostart folder"));
    return Paths::writePrivateFile(filePath(), contents(), disk_);
}

Status AutostartEntry::disable() {
    QFile f(filePath());
    if (!f.exists() && !QFileInfo(filePath()).isSymLink())
        return {};
    if (!f.remove())
        return Error(ErrorDomain::posix, EACCES, f.errorString());
    return {};
}

Result<QString> AutostartEntry::followThisProgram() {
    const Reading r = readEntry(filePath());
    // This program must run itself (not one deleted while it runs), or the entry would name
    // another program that is gone.
    if (!r.entry || !r.on || r.program.isEmpty() || programThere(r.program) || !programRuns(program_))
        return QString();
    if (Status s = enable(); !s.ok())
        return s.error();
    return r.program;
}
