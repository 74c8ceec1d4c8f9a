#include "platform/permissions/SettingsPanes.h"

#include "platform/desktop/ProgramLauncher.h"

namespace SettingsPanes {

bool isKnownKey(const QString& key) {
    static const QStringList keys = {QStringLiteral("mic"), QStringLiteral("ax"), QStringLiteral("listen"),
                                     QStringLiteral("speech"), QStringLiteral("dictation")};
    return keys.contains(key);
}

std::vector<Command> candidates(const QString& key) {
    const QString gcc = QStringLiteral("gnome-control-center");
    const QString kde = QStringLiteral("systemsettings");
    if (key == QLatin1String("mic"))
        return {{gcc, {QStringLiteral("sound")}},
                {kde, {QStringLiteral("kcm_pulseaudio")}},
                {QStringLiteral("pavucontrol"), {QStringLiteral("--tab=4")}}};
    if (key == QLatin1String("ax"))
        return {{gcc, {QStringLiteral("universal-access")}}, {kde, {QStringLiteral("kcm_access")}}};
    // No system dictation here: its key opens the keyboard shortcuts, where another voice tool's
    // shortcut that takes double Control would be changed.
    if (key == QLatin1String("dictation"))
        return {{gcc, {QStringLiteral("keyboard")}}, {kde, {QStringLiteral("kcm_keys")}}};
    // Input monitoring and speech recognition have no settings pane here.
    return {};
}

bool open(ProgramLauncher& launcher, const QString& key) {
    for (const Command& c : candidates(key)) {
        const QString path = launcher.findProgram(c.program);
        if (path.isEmpty())
            continue;
        return launcher.startDetached(path, c.arguments).ok();
    }
    return false;
}

QString accessibilityCommand() {
    // A method call (dbus-send sends a signal unless a reply is asked for); the reply shows the
    // user whether the bus took it.
    return QStringLiteral("dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                          "org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled "
                          "variant:boolean:true");
}

}  // namespace SettingsPanes
