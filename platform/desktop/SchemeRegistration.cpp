// GIO before any Qt header: its structures have a field named like Qt's "signals" keyword.
#include <gio/gio.h>

#include "platform/desktop/SchemeRegistration.h"

#include "platform/foundation/EntryName.h"
#include "platform/loginitem/AutostartEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr qint64 kMaxEntry = 64 * 1024;
const QByteArray kDefaultsGroup = "Default Applications";
const QByteArray kOwnKey = "X-Shuojian-Own-Entry";
// What the registration appended to the end of mimeapps.list, and whether it made the file.
const QByteArray kAppendedKey = "X-Shuojian-Mimeapps-Appended";
const QByteArray kMadeFileKey = "X-Shuojian-Mimeapps-Made";
// The first field of the child's answer, so that nothing else's output is taken for one.
const QByteArray kAnswerHeader = "gio-handlers-1";

bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// One line of a key file as GLib's reader takes it.
struct KeyLine {
    qsizetype start = 0;       // first byte of the line
    qsizetype contentEnd = 0;  // after its content (a final '\r' is the line's ending)
    qsizetype next = 0;        // first byte of the next line
    QByteArray group;          // the group it is in (empty before the first heading)
    bool heading = false;      // a group's heading
    QByteArray key;            // of a key=value line: the key without the spaces around it
    QByteArray value;          // and the value without the spaces before it
};

QList<KeyLine> keyLines(const QByteArray& data) {
    QList<KeyLine> out;
    QByteArray group;
    qsizetype pos = 0;
    while (pos < data.size()) {
        KeyLine l;
        l.start = pos;
        const qsizetype nl = data.indexOf('\n', pos);
        l.next = nl < 0 ? data.size() : nl + 1;
        l.contentEnd = nl < 0 ? data.size() : nl;
        if (l.contentEnd > l.start && data[l.contentEnd - 1] == '\r')
            --l.contentEnd;
        pos = l.next;
        qsizetype b = l.start;
        while (b < l.contentEnd && isAsciiSpace(data[b]))
            ++b;
        const QByteArray text = data.mid(b, l.contentEnd - b);
        if (text.startsWith('[')) {
            const qsizetype close = text.indexOf(']');
            bool onlySpace = close > 0;
            for (qsizetype i = close + 1; onlySpace && i < text.size(); ++i)
                onlySpace = text[i] == ' ' || text[i] == '\t';
            if (onlySpace) {
                group = text.mid(1, close - 1);
                l.heading = true;
            }
        } else if (!text.isEmpty() && !text.startsWith('#')) {
            const qsizetype eq = text.indexOf('=');
            if (eq > 0) {
                qsizetype ke = eq;
                while (ke > 0 && isAsciiSpace(text[ke - 1]))
                    --ke;
                l.key = text.left(ke);
                qsizetype vb = eq + 1;
                while (vb < text.size() && isAsciiSpace(text[vb]))
                    ++vb;
                l.value = text.mid(vb);
            }
        }
        l.group = group;
        out << l;
    }
    return out;
}

bool namesOnly(const QByteArray& value, const QByteArray& id) { return value == id || value == id + ';'; }

// The [Desktop Entry] group of a desktop file as GLib reads it; null when it does not parse.
GKeyFile* parseEntry(const QByteArray& data) {
    GKeyFile* kf = g_key_file_new();
    if (!g_key_file_load_from_data(kf, data.constData(), gsize(data.size()), G_KEY_FILE_NONE, nullptr) ||
        !g_key_file_has_group(kf, G_KEY_FILE_DESKTOP_GROUP)) {
        g_key_file_free(kf);
        return nullptr;
    }
    return kf;
}

QString entryString(GKeyFile* kf, const char* key) {
    gchar* v = g_key_file_get_string(kf, G_KEY_FILE_DESKTOP_GROUP, key, nullptr);
    const QString out = v ? QString::fromUtf8(v) : QString();
    g_free(v);
    return out;
}

// The program an entry starts: its TryExec, else the first word of its Exec.
QString namedProgram(GKeyFile* kf) {
    const QString tryExec = entryString(kf, G_KEY_FILE_DESKTOP_KEY_TRY_EXEC);
    if (!tryExec.isEmpty())
        return tryExec;
    const QByteArray exec = entryString(kf, G_KEY_FILE_DESKTOP_KEY_EXEC).toUtf8();
    gchar** argv = nullptr;
    QString program;
    if (!exec.isEmpty() && g_shell_parse_argv(exec.constData(), nullptr, &argv, nullptr) && argv[0])
        program = QString::fromUtf8(argv[0]);
    g_strfreev(argv);
    return program;
}

bool runnable(const QString& program) {
    const QFileInfo f(program);
    return f.isAbsolute() && f.isFile() && f.isExecutable();
}

bool sameProgram(const QString& a, const QString& b) {
    if (a == b)
        return true;
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

// A string value of a desktop entry holding any bytes: GLib's escapes for what a line cannot hold.
QByteArray escapedValue(const QByteArray& bytes) {
    QByteArray out;
    for (char c : bytes) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case ' ': out += out.isEmpty() ? "\\s" : " "; break;
        default: out += c;
        }
    }
    return out;
}

QString octal(mode_t mode) {
    return QStringLiteral("%1").arg(uint(mode & 07777), 4, 8, QLatin1Char('0'));
}
}  // namespace

SchemeRegistration::SchemeRegistration(Config config) : c_(std::move(config)) {
    if (c_.applicationsFolder.isEmpty())
        c_.applicationsFolder =
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/applications");
    if (c_.configFolder.isEmpty())
        c_.configFolder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString program = c_.answerProgram;
    const DeadlineChild::Limits limits = c_.answerLimits;
    if (!c_.defaultHandler)
        c_.defaultHandler = [program, limits](const QString& scheme) -> Result<Handler> {
            Result<DesktopAnswer> a = askDesktop(scheme, program, limits);
            if (!a)
                return a.error();
            return a.value().defaultHandler;
        };
    if (!c_.handlers)
        c_.handlers = [program, limits](const QString& scheme) -> Result<QStringList> {
            Result<DesktopAnswer> a = askDesktop(scheme, program, limits);
            if (!a)
                return a.error();
            return a.value().handlers;
        };
}

QString SchemeRegistration::entryPath() const { return c_.applicationsFolder + QLatin1Char('/') + c_.desktopId; }
QString SchemeRegistration::mimeappsPath() const { return c_.configFolder + QStringLiteral("/mimeapps.list"); }
QString SchemeRegistration::mime() const { return QStringLiteral("x-scheme-handler/") + c_.scheme; }

SchemeRegistration::Handler SchemeRegistration::desktopHandler(const QString& scheme) {
    const QByteArray s = scheme.toUtf8();
    GAppInfo* app = g_app_info_get_default_for_uri_scheme(s.constData());
    if (!app)
        return {};
    Handler h;
    h.id = QString::fromUtf8(g_app_info_get_id(app));
    const char* exe = g_app_info_get_executable(app);
    h.program = exe ? QString::fromUtf8(exe) : QString();
    g_object_unref(app);
    return h;
}

QStringList SchemeRegistration::desktopHandlers(const QString& scheme) {
    // GIO's own list for the type: entries its desktop database (mimeinfo.cache, which an install
    // refreshes) or mimeapps.list give the scheme to, those it would fall back to without a default.
    const QByteArray type = "x-scheme-handler/" + scheme.toUtf8();
    QStringList ids;
    GList* all = g_app_info_get_all_for_type(type.constData());
    for (GList* a = all; a; a = a->next)
        if (const char* id = g_app_info_get_id(G_APP_INFO(a->data)))
            ids << QString::fromUtf8(id);
    g_list_free_full(all, g_object_unref);
    return ids;
}

std::optional<int> SchemeRegistration::answerIfAsked(int argc, char** argv) {
    if (argc != 3 || qstrcmp(argv[1], kAnswerSwitch) != 0)
        return std::nullopt;
    // Fields end with a NUL, which no id or path holds: the header, the default's id and program,
    // then every handler's id.
    const QString scheme = QString::fromLocal8Bit(argv[2]);
    const Handler h = desktopHandler(scheme);
    QByteArray out = kAnswerHeader + '\0' + h.id.toUtf8() + '\0' + h.program.toUtf8() + '\0';
    for (const QString& id : desktopHandlers(scheme))
        out += id.toUtf8() + '\0';
    const bool written = std::fwrite(out.constData(), 1, size_t(out.size()), stdout) == size_t(out.size());
    return std::fflush(stdout) == 0 && written ? 0 : 1;
}

Result<SchemeRegistration::DesktopAnswer> SchemeRegistration::askDesktop(const QString& scheme, const QString& program,
                                                                         const DeadlineChild::Limits& limits) {
    const Result<QByteArray> out = DeadlineChild::output(program.isEmpty() ? QStringLiteral("/proc/self/exe") : program,
                                                         {QString::fromLatin1(kAnswerSwitch), scheme}, limits);
    if (!out) {
        const Error& e = out.error();
        const QString why = e.is(ErrorDomain::posix, ETIMEDOUT)
                                ? QStringLiteral("GIO did not answer within %1 ms").arg(limits.deadline.count())
                                : QStringLiteral("GIO gave no answer (") + e.message + QLatin1Char(')');
        return Error(e.domain, e.code, why);
    }
    QList<QByteArray> fields = out.value().split('\0');
    // The last field follows the final NUL: empty in a whole answer.
    if (fields.size() < 4 || fields.first() != kAnswerHeader || !fields.last().isEmpty())
        return Error(ErrorDomain::posix, EPROTO, QStringLiteral("GIO gave no answer that reads"));
    DesktopAnswer a;
    a.defaultHandler.id = QString::fromUtf8(fields[1]);
    a.defaultHandler.program = QString::fromUtf8(fields[2]);
    for (qsizetype i = 3; i + 1 < fields.size(); ++i)
        a.handlers << QString::fromUtf8(fields[i]);
    return a;
}

QByteArray SchemeRegistration::entryContentsFor(const QString& program, bool legacy, const Appended& appended) const {
    const QString tryExec = AutostartEntry::stringValue(program);
    QString out;
    out += QStringLiteral("[Desktop Entry]\n");
    out += QStringLiteral("Type=Application\n");
    out += QStringLiteral("Version=1.4\n");
    // Earlier versions wrote one Name and put the icon after TryExec, and no mark.
    out += legacy ? QStringLiteral("Name=") + EntryName::names().constFirst().name + QLatin1Char('\n') : EntryName::lines();
    out += QStringLiteral("Comment=Takes %1: addresses (the sign-in callback) to the program at ").arg(c_.scheme) + tryExec +
           QLatin1Char('\n');
    out += QStringLiteral("Exec=") + AutostartEntry::execLine({program}) + QStringLiteral(" %u\n");
    out += QStringLiteral("TryExec=") + tryExec + QLatin1Char('\n');
    if (legacy)
        out += QStringLiteral("Icon=") + EntryName::icon() + QLatin1Char('\n');
    out += QStringLiteral("Terminal=false\n");
    out += QStringLiteral("NoDisplay=true\n");
    out += QStringLiteral("StartupNotify=false\n");
    out += QStringLiteral("MimeType=x-scheme-handler/") + c_.scheme + QStringLiteral(";\n");
    if (!legacy)
        out += QString::fromLatin1(kOwnKey) + QStringLiteral("=true\n");
    if (!appended.tail.isEmpty()) {
        out += QString::fromLatin1(kAppendedKey) + QLatin1Char('=') + QString::fromUtf8(escapedValue(appended.tail)) +
               QLatin1Char('\n');
        if (appended.madeFile)
            out += QString::fromLatin1(kMadeFileKey) + QStringLiteral("=true\n");
    }
    return out.toUtf8();
}

QByteArray SchemeRegistration::withDefault(const QByteArray& mimeapps, const QString& mime, const QString& desktopId) {
    const QByteArray key = mime.toUtf8();
    const QByteArray id = desktopId.toUtf8();
    const QByteArray line = key + '=' + id;
    const QList<KeyLine> lines = keyLines(mimeapps);
    const KeyLine* heading = nullptr;
    const KeyLine* read = nullptr;  // of the key's lines in the group, the last: the one GLib keeps
    for (const KeyLine& l : lines) {
        if (l.group != kDefaultsGroup)
            continue;
        if (l.heading && !heading)
            heading = &l;
        else if (!l.heading && l.key == key)
            read = &l;
    }
    QByteArray out = mimeapps;
    if (read) {
        if (namesOnly(read->value, id))
            return mimeapps;
        return out.replace(read->start, read->contentEnd - read->start, line);
    }
    if (heading) {
        const bool crlf = heading->contentEnd < heading->next - 1;
        const QByteArray eol = crlf ? "\r\n" : "\n";
        if (heading->next == heading->contentEnd)  // the heading ends the file without a newline
            return out.insert(heading->next, eol + line + eol);
        return out.insert(heading->next, line + eol);
    }
    if (!out.isEmpty()) {
        if (!out.endsWith('\n'))
            out += '\n';
        const KeyLine& last = lines.constLast();
        if (!mimeapps.mid(last.start, last.contentEnd - last.start).trimmed().isEmpty())
            out += '\n';  // a blank line before the new group
    }
    return out + "[" + kDefaultsGroup + "]\n" + line + '\n';
}

QByteArray SchemeRegistration::withoutDefault(const QByteArray& mimeapps, const QString& mime, const QString& desktopId) {
    const QByteArray key = mime.toUtf8();
    const QByteArray id = desktopId.toUtf8();
    QByteArray out = mimeapps;
    const QList<KeyLine> lines = keyLines(mimeapps);
    for (auto l = lines.crbegin(); l != lines.crend(); ++l)
        if (l->group == kDefaultsGroup && !l->heading && l->key == key && namesOnly(l->value, id))
            out.remove(l->start, l->next - l->start);
    return out;
}

bool SchemeRegistration::isOurs(const Handler& h) const { return h.id == c_.desktopId && sameProgram(h.program, c_.program); }

Status SchemeRegistration::writeEntry(const Appended& appended) const {
    if (!QFileInfo(c_.program).isAbsolute() || AutostartEntry::execLine({c_.program}).isEmpty())
        return Error(ErrorDomain::posix, EINVAL, QStringLiteral("no desktop entry can name ") + c_.program);
    if (!QDir().mkpath(c_.applicationsFolder))
        return Error::posix(errno ? errno : EACCES, QStringLiteral("cannot make ") + c_.applicationsFolder);
    return Paths::writePrivateFile(entryPath(), entryContentsFor(c_.program, false, appended), c_.disk);
}

Result<SchemeRegistration::Mimeapps> SchemeRegistration::readMimeapps() const {
    const QString path = mimeappsPath();
    Mimeapps m;
    m.file = path;
    // A link (to a dotfiles folder, say) stays a link: the file it finally points to is the one
    // edited. One that leads nowhere is read as no file, and written never: making its target
    // would put a file where the user's setup does not expect one.
    const QFileInfo link(path);
    if (link.isSymLink()) {
        const QString resolved = link.canonicalFilePath();
        if (resolved.isEmpty()) {
            m.missingTarget = link.symLinkTarget();
            return m;
        }
        m.file = resolved;
    }
    const Result<Paths::WholeFile> read = Paths::readWholeFile(m.file, kMaxMimeapps);
    if (read) {
        m.exists = true;
        m.bytes = read.value().bytes;
        m.mode = read.value().mode;
        return m;
    }
    const Error& e = read.error();
    if (e.is(ErrorDomain::posix, ENOENT))
        return m;
    if (e.is(ErrorDomain::posix, EINVAL) || e.is(ErrorDomain::posix, EISDIR))
        return Error(e.domain, e.code, path + QStringLiteral(" is not a regular file, so it is left as it is"));
    const QString why =
        e.is(ErrorDomain::posix, EFBIG) ? QStringLiteral("larger than %1 bytes").arg(kMaxMimeapps) : e.message;
    return Error(e.domain, e.code,
                 path + QStringLiteral(" cannot be read whole (") + why + QStringLiteral("), so it is left as it is"));
}

std::optional<Error> SchemeRegistration::unwritable(const Mimeapps& m) const {
    const QString path = mimeappsPath();
    if (!m.missingTarget.isEmpty())
        return Error(ErrorDomain::posix, ENOENT,
                     path + QStringLiteral(" is a link to ") + m.missingTarget +
                         QStringLiteral(", which is not there, so it is left as it is"));
    // The user took away their own write permission: a replacement through the folder would undo
    // that choice.
    if (m.exists && !(m.mode & S_IWUSR))
        return Error(ErrorDomain::posix, EACCES,
                     path + QStringLiteral(" is read-only (mode ") + octal(m.mode) +
                         QStringLiteral("), so it is left as it is"));
    return std::nullopt;
}

Status SchemeRegistration::writeMimeapps(const Mimeapps& m, const QByteArray& bytes) const {
    if (const std::optional<Error> no = unwritable(m))
        return *no;
    if (!m.exists && !QDir().mkpath(QFileInfo(m.file).path()))
        return Error::posix(errno ? errno : EACCES, QStringLiteral("cannot make ") + QFileInfo(m.file).path());
    return Paths::writeFileWithMode(m.file, bytes, m.mode, c_.disk);
}

Result<SchemeRegistration::Outcome> SchemeRegistration::ensure() {
    const Result<Handler> before = c_.defaultHandler(c_.scheme);
    if (before.ok() && !before.value().id.isEmpty())
        return Outcome::present;
    const Result<Mimeapps> read = readMimeapps();
    if (!read)
        return read.error();
    const Mimeapps& m = read.value();
    const QByteArray after = withDefault(m.bytes, mime(), c_.desktopId);
    if (after != m.bytes)
        if (const std::optional<Error> no = unwritable(m))
            return *no;
    // Without an answer a handler may be there: nothing is written over it.
    if (!before.ok())
        return before.error();
    Appended appended;
    if (after.size() > m.bytes.size() && after.startsWith(m.bytes)) {
        appended.tail = after.mid(m.bytes.size());
        appended.madeFile = !m.exists;
    }
    if (Status s = writeEntry(appended); !s.ok())
        return s.error();
    if (after != m.bytes)
        if (Status s = writeMimeapps(m, after); !s.ok())
            return s.error();
    // A fresh GIO reads what was just written.
    const Result<Handler> now = c_.defaultHandler(c_.scheme);
    if (!now)
        return now.error();
    if (isOurs(now.value()))
        return Outcome::registered;
    return Error(ErrorDomain::posix, ENOENT,
                 now.value().id.isEmpty()
                     ? QStringLiteral("GIO names no handler for %1: after the registration").arg(c_.scheme)
                     : QStringLiteral("GIO names %1 (%2) for %3:, not this program")
                           .arg(now.value().id, now.value().program, c_.scheme));
}

SchemeRegistration::Tidied SchemeRegistration::tidy() {
    Tidied t;
    const Result<QByteArray> entry = Paths::readFile(entryPath(), kMaxEntry);
    Appended appended;
    if (entry) {
        GKeyFile* kf = parseEntry(entry.value());
        if (!kf)
            return t;  // not an entry we could have written
        t.program = namedProgram(kf);
        const QString mark = entryString(kf, kOwnKey.constData());
        appended.tail = entryString(kf, kAppendedKey.constData()).toUtf8();
        appended.madeFile = entryString(kf, kMadeFileKey.constData()) == QLatin1String("true");
        g_key_file_free(kf);
        const bool ours = mark == QLatin1String("true") || entry.value() == entryContentsFor(t.program, true);
        if (!ours)
            return t;
        t.programGone = !runnable(t.program);
        bool another = false;
        if (!t.programGone) {
            const Result<QStringList> handlers = c_.handlers(c_.scheme);
            if (!handlers) {
                t.undecided = true;
                t.problem = handlers.error();
                return t;
            }
            for (const QString& h : handlers.value())
                another = another || h != c_.desktopId;
        }
        if (!t.programGone && !another)
            return t;
    } else if (!entry.error().is(ErrorDomain::posix, ENOENT)) {
        return t;  // something there that is not a file we wrote
    }
    // Our line goes first: with the entry gone, GIO would skip the line anyway, but the line
    // would then outlive what marks it as ours. It is ours by the id alone, which only we write.
    const Result<Mimeapps> read = readMimeapps();
    if (read) {
        const Mimeapps& m = read.value();
        // What was appended goes whole while the file still ends with it: the user's file as it
        // was before, its own final newline or none included.
        QByteArray rest = m.bytes;
        if (!appended.tail.isEmpty() && rest.endsWith(appended.tail))
            rest.chop(appended.tail.size());
        rest = withoutDefault(rest, mime(), c_.desktopId);
        if (rest != m.bytes) {
            struct stat st {};
            const QByteArray native = QFile::encodeName(mimeappsPath());
            if (rest.isEmpty() && appended.madeFile && m.file == mimeappsPath() &&
                ::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR)) {
                if (::unlink(native.constData()) == 0)
                    t.line = true;
                else if (entry)
                    t.problem = Error::posix(errno, QStringLiteral("cannot remove ") + mimeappsPath());
            } else if (Status s = writeMimeapps(m, rest); s.ok()) {
                t.line = true;
            } else if (entry) {
                t.problem = s.error();
            }
        }
    } else if (entry) {
        t.problem = read.error();  // without an entry of ours, a file that does not read is no news
    }
    if (entry) {
        if (QFile::remove(entryPath()))
            t.entry = true;
        else if (!t.problem)
            t.problem = Error::posix(errno ? errno : EACCES, QStringLiteral("cannot remove ") + entryPath());
    }
    return t;
}
