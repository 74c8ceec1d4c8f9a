// GIO before any Qt header: its structures have a field named like Qt's "signals" keyword.
#include <gio/gio.h>

#include "platform/desktop/SchemeRegistration.h"

#include "platform/foundation/EntryName.h"
#include "platform/loginitem/AutostartEntry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>

namespace {
constexpr qint64 kMaxEntry = 64 * 1024;
const QByteArray kDefaultsGroup = "Default Applications";
const QByteArray kOwnKey = "X-Shuojian-Own-Entry";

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
}  // namespace

SchemeRegistration::SchemeRegistration(Config config) : c_(std::move(config)) {
    if (c_.applicationsFolder.isEmpty())
        c_.applicationsFolder =
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/applications");
    if (c_.configFolder.isEmpty())
        c_.configFolder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (!c_.defaultHandler)
        c_.defaultHandler = desktopHandler;
    if (!c_.handlers)
        c_.handlers = desktopHandlers;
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

QByteArray SchemeRegistration::entryContents(bool legacy) const { return entryContentsFor(c_.program, legacy); }

QByteArray SchemeRegistration::entryContentsFor(const QString& program, bool legacy) const {
    QString tryExec = program;
    tryExec.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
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

Status SchemeRegistration::writeEntry() const {
    if (!QFileInfo(c_.program).isAbsolute() || AutostartEntry::execLine({c_.program}).isEmpty())
        return Error(ErrorDomain::posix, EINVAL, QStringLiteral("no desktop entry can name ") + c_.program);
    if (!QDir().mkpath(c_.applicationsFolder))
        return Error::posix(errno ? errno : EACCES, QStringLiteral("cannot make ") + c_.applicationsFolder);
    return Paths::writePrivateFile(entryPath(), entryContents(), c_.disk);
}

Result<bool> SchemeRegistration::editMimeapps(const std::function<QByteArray(const QByteArray&)>& change) const {
    const QString path = mimeappsPath();
    // A link (to a dotfiles folder, say) stays a link: the file it points to is the one edited.
    QString target = path;
    const QFileInfo link(path);
    if (link.isSymLink()) {
        const QString resolved = link.canonicalFilePath();
        target = resolved.isEmpty() ? link.symLinkTarget() : resolved;
    }
    QByteArray before;
    mode_t mode = 0644;
    const Result<Paths::WholeFile> read = Paths::readWholeFile(target, kMaxMimeapps);
    if (read) {
        before = read.value().bytes;
        mode = read.value().mode;
    } else if (!read.error().is(ErrorDomain::posix, ENOENT)) {
        const QString why = read.error().is(ErrorDomain::posix, EFBIG)
                                ? QStringLiteral("larger than %1 bytes").arg(kMaxMimeapps)
                                : read.error().message;
        return Error(read.error().domain, read.error().code,
                     path + QStringLiteral(" cannot be read whole (") + why + QStringLiteral("), so it is left as it is"));
    }
    const QByteArray after = change(before);
    if (after == before)
        return false;
    if (!read && !QDir().mkpath(QFileInfo(target).path()))
        return Error::posix(errno ? errno : EACCES, QStringLiteral("cannot make ") + QFileInfo(target).path());
    if (Status s = Paths::writeFileWithMode(target, after, mode, c_.disk); !s.ok())
        return s.error();
    return true;
}

Result<SchemeRegistration::Outcome> SchemeRegistration::ensure() {
    if (!c_.defaultHandler(c_.scheme).id.isEmpty())
        return Outcome::present;
    if (Status s = writeEntry(); !s.ok())
        return s.error();
    const QString m = mime();
    const QString id = c_.desktopId;
    if (Result<bool> edited = editMimeapps([&](const QByteArray& b) { return withDefault(b, m, id); }); !edited.ok())
        return edited.error();
    // GIO learns of the new files through its folder watch, a moment later; its answer counts once
    // it names a handler.
    QElapsedTimer waited;
    waited.start();
    Handler now = c_.defaultHandler(c_.scheme);
    while (now.id.isEmpty() && waited.elapsed() < c_.settleMs) {
        QThread::msleep(20);
        now = c_.defaultHandler(c_.scheme);
    }
    if (isOurs(now))
        return Outcome::registered;
    return Error(ErrorDomain::posix, ENOENT,
                 now.id.isEmpty() ? QStringLiteral("GIO names no handler for %1: after the registration").arg(c_.scheme)
                                  : QStringLiteral("GIO names %1 (%2) for %3:, not this program").arg(now.id, now.program, c_.scheme));
}

SchemeRegistration::Tidied SchemeRegistration::tidy() {
    Tidied t;
    const QString m = mime();
    const QString id = c_.desktopId;
    const Result<QByteArray> entry = Paths::readFile(entryPath(), kMaxEntry);
    if (entry) {
        GKeyFile* kf = parseEntry(entry.value());
        if (!kf)
            return t;  // not an entry we could have written
        t.program = namedProgram(kf);
        const QString mark = entryString(kf, kOwnKey.constData());
        g_key_file_free(kf);
        const bool ours = mark == QLatin1String("true") || entry.value() == entryContentsFor(t.program, true);
        if (!ours)
            return t;
        t.programGone = !runnable(t.program);
        bool another = false;
        if (!t.programGone)
            for (const QString& h : c_.handlers(c_.scheme))
                another = another || h != id;
        if (!t.programGone && !another)
            return t;
    } else if (!entry.error().is(ErrorDomain::posix, ENOENT)) {
        return t;  // something there that is not a file we wrote
    }
    // Our line goes first: with the entry gone, GIO would skip the line anyway, but the line
    // would then outlive what marks it as ours. It is ours by the id alone, which only we write.
    const Result<bool> line = editMimeapps([&](const QByteArray& b) { return withoutDefault(b, m, id); });
    if (line.ok())
        t.line = line.value();
    else if (entry)
        t.problem = line.error();  // without an entry of ours, a file that does not read is no news
    if (entry) {
        if (QFile::remove(entryPath()))
            t.entry = true;
        else if (!t.problem)
            t.problem = Error::posix(errno ? errno : EACCES, QStringLiteral("cannot remove ") + entryPath());
    }
    return t;
}
