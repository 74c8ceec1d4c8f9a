/*
 * Reads the argument list into flags, an address and at most one error text, and works out from
 * them which request goes to a running copy. Parsing walks the whole list even after an error, so
 * a later --help is still seen, and the caller decides what an error or a flag leads to. Nothing
 * here reads the environment or opens a display: the platform choice rests on the values passed
 * in.
 */
#include "app/LaunchOptions.h"

namespace {

// Qt's own command-line options, which QGuiApplication, QApplication and the xcb platform take out
// of the arguments (as "-name" or "--name"); `value`: a value follows as the next argument.
struct QtOption {
    const char* name;
    bool value;
};
// The flag decides whether parse steps over the next argument: a wrong true would swallow one of
// our own options, a wrong false would report the value as an unexpected argument.
constexpr QtOption kQtOptions[] = {
    {"platform", true},      {"platformpluginpath", true}, {"platformtheme", true}, {"plugin", true},
    {"qwindowgeometry", true}, {"qwindowicon", true},      {"qwindowtitle", true},  {"geometry", true},
    {"title", true},         {"icon", true},               {"display", true},       {"name", true},
    {"session", true},       {"style", true},              {"stylesheet", true},    {"qmljsdebugger", true},
    {"reverse", false},      {"nograb", false},            {"dograb", false},       {"widgetcount", false},
    {"testability", false},
};
// Qt also takes these written with "=" and the value in the same argument.
constexpr const char* kQtJoined[] = {"style=", "stylesheet=", "qmljsdebugger="};

// Matches whole names only, case included, so "platform=xcb" is not found and ends as an unknown
// option. The pointer leads into the static table and stays valid; null means no match.
const QtOption* qtOption(const QString& bare) {
    for (const QtOption& o : kQtOptions)
        if (bare == QLatin1String(o.name))
            return &o;
    return nullptr;
}

bool qtJoined(const QString& bare) {
    for (const char* prefix : kQtJoined)
        if (bare.startsWith(QLatin1String(prefix)))
            return true;
    return false;
}

}  // namespace

LaunchOptions LaunchOptions::parse(const QStringList& arguments) {
    LaunchOptions o;
    // Keeps the first error: for "--foo bar" the text names --foo, and the complaint about bar is
    // dropped.
    auto fail = [&o](const QString& why) {
        if (o.error.isEmpty())
            o.error = why;
    };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            o.help = true;
        } else if (a == QLatin1String("--version")) {
            o.version = true;
        } else if (a == QLatin1String("--autostart")) {
            o.autostart = true;
        } else if (a == QLatin1String("--contact")) {
            o.contact = true;
        } else if (a.startsWith(QLatin1String("shuojian:"), Qt::CaseInsensitive)) {
            o.url = a;
        } else if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            // "-platform" and "--platform" both become "platform"; a bare "--" becomes empty and
            // is reported as unknown.
            const QString bare = a.mid(a.startsWith(QLatin1String("--")) ? 2 : 1);
            if (const QtOption* q = qtOption(bare)) {
                if (q->value) {
                    if (i + 1 >= arguments.size()) {
                        fail(QStringLiteral("option '%1' needs a value").arg(a));
                        continue;
                    }
                    // Steps over the value unread, so in "-title --contact" the second word is the
                    // title and does not set contact.
                    ++i;
                }
                if (bare == QLatin1String("platform"))
                    o.qtPlatformGiven = true;
            } else if (!qtJoined(bare)) {
                fail(QStringLiteral("unknown option '%1'").arg(a));
            }
        } else {
            fail(QStringLiteral("unexpected argument '%1'").arg(a));
        }
    }
    return o;
}

// An address wins over contact, and contact over autostart, so "--autostart --contact" still
// forwards "contact".
QString LaunchOptions::request() const {
    if (!url.isEmpty())
        return url;
    if (contact)
        return QStringLiteral("contact");
    if (autostart)
        return {};
    return QStringLiteral("reopen");
}

QString LaunchOptions::usage() {
    return QStringLiteral(
        "Usage: shuojian [--autostart | --contact | shuojian:ADDRESS]\n"
        "       shuojian --help | --version\n"
        "\n"
        "A tray dictation tool: double-tap Control anywhere, speak, and the text lands where the\n"
        "cursor is. One copy runs per user: a later start hands its request to the running copy\n"
        "(bringing its window forward) and ends.\n"
        "\n"
        "Options:\n"
        "  -h, --help         print this help and end\n"
        "  --version          print the version and end\n"
        "  --autostart        a start at login: no window opens once the guide is done\n"
        "  --contact          open the contact page\n"
        "  shuojian:ADDRESS   an address for the program (the browser's sign-in callback)\n"
        "\n"
        "Qt's own options (-platform, -display, -style, ...) are passed to Qt.\n"
        "\n"
        "Environment:\n"
        "  SHUOJIAN_API_BASE     the transcription service's address\n"
        "  SHUOJIAN_QT_PLATFORM  the Qt platform for the program's windows; without it they are\n"
        "                        X11 windows (through Xwayland in a Wayland session) wherever\n"
        "                        DISPLAY names an X server, whatever QT_QPA_PLATFORM says\n");
}

QString LaunchOptions::qtPlatform(const QString& override, const QString& session, bool xDisplay) {
    if (!override.isEmpty())
        return override;
    // QT_QPA_PLATFORM is a list of platforms to try, separated by ";", each with ":options".
    const QString first = session.section(QLatin1Char(';'), 0, 0).section(QLatin1Char(':'), 0, 0).trimmed();
    // Only the first platform in the list counts: "wayland;xcb" gives "wayland" and goes on to the
    // X server test, "xcb;wayland" gives "xcb" and is left to Qt. "wayland-egl" counts as Wayland
    // too.
    if (!first.isEmpty() && !first.startsWith(QLatin1String("wayland")))
        return {};
    return xDisplay ? QStringLiteral("xcb") : QString();
}
