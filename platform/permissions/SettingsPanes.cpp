#include "platform/permissions/SettingsPanes.h"

#include "platform/desktop/ProgramLauncher.h"

#include <QObject>
#include <QPointer>

#include <algorithm>
#include <memory>

namespace SettingsPanes {

namespace {

// One desktop's settings programs for the three panes it may have; an empty program: no such pane
// there. Input monitoring and speech recognition have no pane on any desktop.
struct Desktop {
    QStringList names;  // as XDG_CURRENT_DESKTOP spells them, compared without case
    Command mic, ax, dictation;
};

const std::vector<Desktop>& desktops() {
    const auto c = [](const char* program, QStringList arguments = {}) {
        return Command{QString::fromLatin1(program), std::move(arguments)};
    };
    // No system dictation here: its key opens the keyboard shortcuts, where another voice tool's
    // shortcut that takes double Control would be changed.
    static const std::vector<Desktop> table = {
        {{"GNOME", "Unity"}, c("gnome-control-center", {"sound"}), c("gnome-control-center", {"universal-access"}),
         c("gnome-control-center", {"keyboard"})},
        {{"Budgie"}, c("budgie-control-center", {"sound"}), c("budgie-control-center", {"universal-access"}),
         c("budgie-control-center", {"keyboard"})},
        {{"KDE"}, c("systemsettings", {"kcm_pulseaudio"}), c("systemsettings", {"kcm_access"}), c("systemsettings", {"kcm_keys"})},
        // Xfce's sound settings are the mixer's input tab.
        {{"XFCE"}, c("pavucontrol", {"--tab=4"}), c("xfce4-accessibility-settings"), c("xfce4-keyboard-settings")},
        {{"MATE"}, c("mate-volume-control", {"--page=input"}), c("mate-at-properties"), c("mate-keybinding-properties")},
        {{"X-Cinnamon", "Cinnamon"}, c("cinnamon-settings", {"sound"}), c("cinnamon-settings", {"accessibility"}),
         c("cinnamon-settings", {"keyboard"})},
        {{"LXQt"}, c("pavucontrol-qt"), {}, c("lxqt-config-globalkeyshortcuts")},
        {{"LXDE"}, c("pavucontrol", {"--tab=4"}), {}, {}},
    };
    return table;
}

const Command& paneOf(const Desktop& d, const QString& key) {
    static const Command none;
    if (key == QLatin1String("mic"))
        return d.mic;
    if (key == QLatin1String("ax"))
        return d.ax;
    if (key == QLatin1String("dictation"))
        return d.dictation;
    return none;
}

void add(std::vector<Command>& out, const Command& c) {
    if (!c.program.isEmpty() && std::find(out.begin(), out.end(), c) == out.end())
        out.push_back(c);
}

}  // namespace

bool isKnownKey(const QString& key) {
    static const QStringList keys = {QStringLiteral("mic"), QStringLiteral("ax"), QStringLiteral("listen"),
                                     QStringLiteral("speech"), QStringLiteral("dictation")};
    return keys.contains(key);
}

QStringList currentDesktops() {
    return qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

std::vector<Command> candidates(const QString& key, const QStringList& current) {
    std::vector<Command> out;
    for (const QString& name : current)
        for (const Desktop& d : desktops())
            if (d.names.contains(name.trimmed(), Qt::CaseInsensitive))
                add(out, paneOf(d, key));
    // The larger desktops' programs also run elsewhere, and any mixer shows the microphones.
    for (const QString& name : {QStringLiteral("GNOME"), QStringLiteral("KDE")})
        for (const Desktop& d : desktops())
            if (d.names.contains(name))
                add(out, paneOf(d, key));
    if (key == QLatin1String("mic"))
        add(out, Command{QStringLiteral("pavucontrol"), {QStringLiteral("--tab=4")}});
    return out;
}

std::vector<Command> candidates(const QString& key) { return candidates(key, currentDesktops()); }

namespace {
// Starts the installed candidates from `next` on until one opens.
void openFrom(ProgramLauncher& launcher, std::shared_ptr<const std::vector<Command>> list, std::size_t next,
              QPointer<QObject> context, std::function<void(bool)> done) {
    for (; next < list->size(); ++next) {
        const Command& c = (*list)[next];
        const QString path = launcher.findProgram(c.program);
        if (path.isEmpty())
            continue;
        launcher.startWatched(path, c.arguments, context, [&launcher, list, next, context, done](bool opened) {
            if (opened)
                done(true);
            else
                openFrom(launcher, list, next + 1, context, done);
        });
        return;
    }
    if (context)
        done(false);
}
}  // namespace

void open(ProgramLauncher& launcher, const QString& key, const QStringList& current, QObject* context,
          std::function<void(bool opened)> done) {
    auto list = std::make_shared<const std::vector<Command>>(candidates(key, current));
    openFrom(launcher, std::move(list), 0, context, std::move(done));
}

void open(ProgramLauncher& launcher, const QString& key, QObject* context, std::function<void(bool opened)> done) {
    open(launcher, key, currentDesktops(), context, std::move(done));
}

QString accessibilityCommand() {
    // A method call (dbus-send sends a signal unless a reply is asked for); the reply shows the
    // user whether the bus took it.
    return QStringLiteral("dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                          "org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled "
                          "variant:boolean:true");
}

}  // namespace SettingsPanes
