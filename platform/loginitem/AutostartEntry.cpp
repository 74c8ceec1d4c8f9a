// GLib before any Qt header: its structures have a field named like Qt's "signals" keyword.
#include <gio/gdesktopappinfo.h>

#include "platform/loginitem/AutostartEntry.h"

#include "platform/foundation/EntryName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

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
    QStringList args;     // Exec's words, the program first
    std::optional<QString> tryExec;
};

Reading readData(const QByteArray& data) {
    Reading r;
    r.exists = true;
    GKeyFile* kf = g_key_file_new();
    if (g_key_file_load_from_data(kf, data.constData(), gsize(data.size()), G_KEY_FILE_NONE, nullptr) &&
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
        if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr) && argv[0]) {
            r.program = QString::fromUtf8(argv[0]);
            for (gchar** a = argv; *a; ++a)
                r.args << QString::fromUtf8(*a);
        }
        g_strfreev(argv);
        g_free(exec);
        if (gchar* t = g_key_file_get_string(kf, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_TRY_EXEC, nullptr)) {
            r.tryExec = QString::fromUtf8(t);
            g_free(t);
        }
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

Reading readEntry(const QString& path) {
    const Result<QByteArray> data = Paths::readFile(path, kMaxAutostartEntry);
    if (data)
        return readData(data.value());
    Reading r;
    r.exists = QFileInfo(path).exists() || QFileInfo(path).isSymLink();
    return r;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Where the program is named in the file, in bytes, as GLib's key-file reader splits it: lines at
// "\n" (a "\r" before it dropped), blanks around "=" dropped, the last of a key in a group winning.
struct Places {
    qsizetype execBegin = -1, execEnd = -1;  // the value of Exec in [Desktop Entry]
    qsizetype execNext = -1;                 // the start of the line after it
    QByteArray execEol;                      // Exec's line end; empty on a last line without one
    qsizetype tryBegin = -1, tryEnd = -1;    // the value of TryExec
};

Places findPlaces(const QByteArray& data) {
    Places p;
    bool inEntry = false;
    for (qsizetype start = 0; start < data.size();) {
        const qsizetype nl = data.indexOf('\n', start);
        const qsizetype next = nl < 0 ? data.size() : nl + 1;
        qsizetype end = nl < 0 ? data.size() : nl;
        if (nl >= 0 && end > start && data[end - 1] == '\r')
            --end;
        qsizetype i = start;
        while (i < end && isBlank(data[i]))
            ++i;
        if (i < end && data[i] == '[') {
            const qsizetype close = data.indexOf(']', i);
            inEntry = close >= 0 && close < end && data.mid(i + 1, close - i - 1) == G_KEY_FILE_DESKTOP_GROUP;
        } else if (inEntry && i < end && data[i] != '#') {
            const qsizetype eq = data.indexOf('=', i);
            if (eq >= 0 && eq < end) {
                qsizetype keyEnd = eq;
                while (keyEnd > i && isBlank(data[keyEnd - 1]))
                    --keyEnd;
                qsizetype value = eq + 1;
                while (value < end && isBlank(data[value]))
                    ++value;
                const QByteArray key = data.mid(i, keyEnd - i);
                if (key == G_KEY_FILE_DESKTOP_KEY_EXEC) {
                    p.execBegin = value;
                    p.execEnd = end;
                    p.execNext = next;
                    p.execEol = data.mid(end, next - end);
                } else if (key == G_KEY_FILE_DESKTOP_KEY_TRY_EXEC) {
                    p.tryBegin = value;
                    p.tryEnd = end;
                }
            }
        }
        start = next;
    }
    return p;
}

// The bytes [begin, end) of the first word of an Exec value in the file: read through the string's
// escapes ("\s" is a blank), the word ends at the first blank outside quotes, as GLib splits it.
std::optional<std::pair<qsizetype, qsizetype>> firstWord(const QByteArray& data, qsizetype begin, qsizetype end) {
    struct Char {
        char c;
        qsizetype at;  // where its bytes start
    };
    std::vector<Char> chars;
    for (qsizetype i = begin; i < end; ++i) {
        const qsizetype at = i;
        char c = data[i];
        if (c == '\\' && i + 1 < end) {
            static const QByteArray from = "sntr\\", to = " \n\t\r\\";
            if (const qsizetype k = from.indexOf(data[i + 1]); k >= 0) {
                c = to[k];
                ++i;
            }
        }
        chars.push_back({c, at});
    }
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
    size_t k = 0;
    while (k < chars.size() && blank(chars[k].c))
        ++k;
    if (k == chars.size())
        return std::nullopt;
    const size_t first = k;
    char quote = 0;
    for (; k < chars.size(); ++k) {
        const char c = chars[k].c;
        if (quote == '\'') {
            if (c == '\'')
                quote = 0;
        } else if (c == '\\') {
            ++k;  // the next character is taken as it is
        } else if (quote == '"') {
            if (c == '"')
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (blank(c)) {
            break;
        }
    }
    return std::make_pair(chars[first].at, k < chars.size() ? chars[k].at : end);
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

QString AutostartEntry::stringValue(const QString& s) {
    QString v = s;
    v.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    if (v.startsWith(QLatin1Char(' ')))
        v = QStringLiteral("\\s") + v.mid(1);
    return v;
}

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
    out += QStringLiteral("TryExec=") + stringValue(program_) + QLatin1Char('\n');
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
    if (!QFileInfo(program_).isAbsolute() || hasControl(program_))
        return Error(ErrorDomain::posix, EINVAL, QStringLiteral("program path cannot start at login"));
    const Result<Paths::WholeFile> file = Paths::readWholeFile(filePath(), kMaxAutostartEntry);
    if (!file)
        return file.error();
    const QByteArray& before = file.value().bytes;
    const Places at = findPlaces(before);
    const auto word = at.execBegin >= 0 ? firstWord(before, at.execBegin, at.execEnd) : std::nullopt;
    const Error unwritable(ErrorDomain::posix, EINVAL, QStringLiteral("the entry's Exec line cannot be rewritten"));
    if (!word)
        return unwritable;

    // Edits from the end of the file backwards, so the offsets before each stay good.
    struct Edit {
        qsizetype begin, end;
        QByteArray text;
    };
    std::vector<Edit> edits{{word->first, word->second, execLine({program_}).toUtf8()}};
    const QByteArray tryExec = stringValue(program_).toUtf8();
    if (at.tryBegin >= 0) {
        if (r.tryExec == r.program)
            edits.push_back({at.tryBegin, at.tryEnd, tryExec});
    } else if (!at.execEol.isEmpty()) {
        edits.push_back({at.execNext, at.execNext, "TryExec=" + tryExec + at.execEol});
    } else {
        const QByteArray eol = before.contains("\r\n") ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
        edits.push_back({at.execNext, at.execNext, eol + "TryExec=" + tryExec});
    }
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin > b.begin; });
    QByteArray after = before;
    for (const Edit& e : edits)
        after.replace(e.begin, e.end - e.begin, e.text);

    // The desktop must read the same command with this program, or the file stays as it was.
    QStringList args = r.args;
    args[0] = program_;
    const std::optional<QString> tryAfter = !r.tryExec || r.tryExec == r.program ? program_ : r.tryExec;
    const Reading check = readData(after);
    if (!check.entry || !check.on || check.args != args || check.tryExec != tryAfter)
        return unwritable;
    if (Status s = Paths::writeFileWithMode(filePath(), after, file.value().mode, disk_); !s.ok())
        return s.error();
    return r.program;
}
