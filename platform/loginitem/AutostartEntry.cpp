#include "platform/loginitem/AutostartEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>

namespace {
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

// The value of key in the [Desktop Entry] group; null when absent. found says whether the group is.
QString entryValue(const QByteArray& data, const QByteArray& key, bool* found) {
    bool inGroup = false;
    *found = false;
    QString value;
    for (const QByteArray& raw : data.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            inGroup = line == "[Desktop Entry]";
            *found = *found || inGroup;
            continue;
        }
        if (!inGroup)
            continue;
        const int eq = line.indexOf('=');
        if (eq > 0 && line.left(eq).trimmed() == key)
            value = QString::fromUtf8(line.mid(eq + 1).trimmed());
    }
    return value;
}
}  // namespace

AutostartEntry::AutostartEntry(QString bundleId, QString program, QString displayName, QString folder)
    : bundleId_(std::move(bundleId)), program_(std::move(program)), name_(std::move(displayName)), folder_(std::move(folder)) {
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
    QString name = name_;
    name.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    QString out;
    out += QStringLiteral("[Desktop Entry]\n");
    out += QStringLiteral("Type=Application\n");
    out += QStringLiteral("Name=") + name + QLatin1Char('\n');
    out += QStringLiteral("Exec=") + execLine({program_, QStringLiteral("--autostart")}) + QLatin1Char('\n');
    out += QStringLiteral("Terminal=false\n");
    out += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    return out.toUtf8();
}

LoginItem::State AutostartEntry::state() const {
    QFile f(filePath());
    if (!f.exists())
        return State::notRegistered;
    if (!f.open(QIODevice::ReadOnly))
        return State::disabled;
    const QByteArray data = f.read(1 << 20);
    bool group = false;
    const QString hidden = entryValue(data, "Hidden", &group);
    if (!group)
        return State::disabled;
    const QString gnome = entryValue(data, "X-GNOME-Autostart-enabled", &group);
    if (hidden == QLatin1String("true") || gnome == QLatin1String("false"))
        return State::disabled;
    return State::enabled;
}

Status AutostartEntry::enable() {
    if (!QFileInfo(program_).isAbsolute() || hasControl(program_) || hasControl(name_))
        return Error(ErrorDomain::posix, EINVAL, QStringLiteral("program path cannot start at login"));
    if (!QDir().mkpath(folder_))
        return Error(ErrorDomain::posix, EACCES, QStringLiteral("cannot make the autostart folder"));
    QSaveFile f(filePath());
    if (!f.open(QIODevice::WriteOnly))
        return Error(ErrorDomain::posix, EACCES, f.errorString());
    const QByteArray data = contents();
    if (f.write(data) != data.size() || !f.commit())
        return Error(ErrorDomain::posix, EIO, f.errorString());
    return {};
}

Status AutostartEntry::disable() {
    QFile f(filePath());
    if (!f.exists())
        return {};
    if (!f.remove())
        return Error(ErrorDomain::posix, EACCES, f.errorString());
    return {};
}
