// GIO before any Qt header: its structures have a field named like Qt's "signals" keyword.
#include <gio/gio.h>

#include "platform/desktop/SchemeRegistration.h"

#include "platform/loginitem/AutostartEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>

namespace {
constexpr qint64 kMaxFile = 1 << 20;

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(kMaxFile) : QByteArray();
}

Status save(const QString& path, const QByteArray& data) {
    if (!QDir().mkpath(QFileInfo(path).path()))
        return Error(ErrorDomain::posix, EACCES, QStringLiteral("cannot make ") + QFileInfo(path).path());
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit())
        return Error(ErrorDomain::posix, EIO, QStringLiteral("cannot write ") + path);
    return Status::success();
}

// The program our entry names (its TryExec), empty when there is no entry or no such line.
QString namedProgram(const QByteArray& entry) {
    for (const QByteArray& line : entry.split('\n'))
        if (line.startsWith("TryExec="))
            return QString::fromUtf8(line.mid(8)).replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    return {};
}
}  // namespace

SchemeRegistration::SchemeRegistration(Config config) : c_(std::move(config)) {
    if (c_.applicationsFolder.isEmpty())
        c_.applicationsFolder =
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/applications");
    if (c_.configFolder.isEmpty())
        c_.configFolder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (!c_.hasHandler)
        c_.hasHandler = desktopHasHandler;
}

QString SchemeRegistration::entryPath() const { return c_.applicationsFolder + QLatin1Char('/') + c_.desktopId; }
QString SchemeRegistration::mimeappsPath() const { return c_.configFolder + QStringLiteral("/mimeapps.list"); }

bool SchemeRegistration::desktopHasHandler(const QString& scheme) {
    const QByteArray s = scheme.toUtf8();
    GAppInfo* app = g_app_info_get_default_for_uri_scheme(s.constData());
    if (!app)
        return false;
    g_object_unref(app);
    return true;
}

QByteArray SchemeRegistration::entryContents() const {
    QString tryExec = c_.program;
    tryExec.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    QString out;
    out += QStringLiteral("[Desktop Entry]\n");
    out += QStringLiteral("Type=Application\n");
    out += QStringLiteral("Version=1.4\n");
    out += QStringLiteral("Name=") + c_.name + QLatin1Char('\n');
    out += QStringLiteral("Comment=Takes %1: addresses (the sign-in callback) to the program at ").arg(c_.scheme) + tryExec +
           QLatin1Char('\n');
    out += QStringLiteral("Exec=") + AutostartEntry::execLine({c_.program}) + QStringLiteral(" %u\n");
    out += QStringLiteral("TryExec=") + tryExec + QLatin1Char('\n');
    out += QStringLiteral("Icon=") + c_.icon + QLatin1Char('\n');
    out += QStringLiteral("Terminal=false\n");
    out += QStringLiteral("NoDisplay=true\n");
    out += QStringLiteral("StartupNotify=false\n");
    out += QStringLiteral("MimeType=x-scheme-handler/") + c_.scheme + QStringLiteral(";\n");
    return out.toUtf8();
}

QByteArray SchemeRegistration::withDefault(const QByteArray& mimeapps, const QString& mime, const QString& desktopId) {
    const QByteArray key = mime.toUtf8() + '=';
    const QByteArray line = key + desktopId.toUtf8();
    QList<QByteArray> lines = mimeapps.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    qsizetype group = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray t = lines[i].trimmed();
        if (t.startsWith('[')) {
            if (group >= 0)
                break;
            if (t == "[Default Applications]")
                group = i;
            continue;
        }
        if (group >= 0 && t.startsWith(key)) {
            lines[i] = line;
            return lines.join('\n') + '\n';
        }
    }
    if (group >= 0) {
        lines.insert(group + 1, line);
    } else {
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
            lines << QByteArray();
        lines << QByteArray("[Default Applications]") << line;
    }
    return lines.join('\n') + '\n';
}

Status SchemeRegistration::writeEntry() const {
    if (!QFileInfo(c_.program).isAbsolute() || AutostartEntry::execLine({c_.program}).isEmpty())
        return Error(ErrorDomain::posix, EINVAL, QStringLiteral("no desktop entry can name ") + c_.program);
    return save(entryPath(), entryContents());
}

Status SchemeRegistration::setDefault() const {
    const QByteArray before = readFile(mimeappsPath());
    const QByteArray after = withDefault(before, QStringLiteral("x-scheme-handler/") + c_.scheme, c_.desktopId);
    return after == before ? Status::success() : save(mimeappsPath(), after);
}

Result<SchemeRegistration::Outcome> SchemeRegistration::ensure() {
    bool refreshed = false;
    const QByteArray ours = readFile(entryPath());
    if (!ours.isEmpty()) {
        const QString named = namedProgram(ours);
        if (named != c_.program && !QFileInfo(named).isExecutable()) {
            if (Status s = writeEntry(); !s.ok())
                return s.error();
            refreshed = true;
        }
    }
    if (c_.hasHandler(c_.scheme))
        return refreshed ? Outcome::refreshed : Outcome::present;
    if (Status s = writeEntry(); !s.ok())
        return s.error();
    if (Status s = setDefault(); !s.ok())
        return s.error();
    return Outcome::registered;
}
