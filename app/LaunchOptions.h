#pragma once
// What the command line asks of a launch:
//   -h, --help       print the usage and end
//   --version        print the version and end
//   --autostart      started by the desktop at login (no window opens after onboarding)
//   --contact        open the contact page (the desktop entry's "contact" action)
//   shuojian:…       an address for the program (the sign-in callback), from the browser
// Qt's own options (-platform, -display, -style, ...) are left to Qt. Anything else is an error,
// reported before a display or a running copy is touched.
// A second launch forwards its request to the running copy: the address, "contact", or "reopen".
#include <QString>
#include <QStringList>

struct LaunchOptions {
    bool help = false;
    bool version = false;
    bool autostart = false;
    bool contact = false;
    QString url;
    // What is wrong with the command line (an option not known, a missing value); empty when
    // nothing is.
    QString error;
    // The command line names Qt's platform itself (-platform).
    bool qtPlatformGiven = false;

    static LaunchOptions parse(const QStringList& arguments);  // without the program name
    // The request a second copy forwards; empty for a login start, which asks for nothing.
    QString request() const;
    // The text --help prints.
    static QString usage();

    // The Qt platform for our windows, or empty to leave Qt's own choice. Our windows are X11
    // clients, through Xwayland in a Wayland session: the bar's placement, the clipboard we own and
    // the paste keystroke are X11's, and a native Wayland bar would take the keyboard focus from
    // the user's field. So a session's platform that is unset or names Wayland gives way to xcb
    // wherever an X server answers on DISPLAY; any other (xcb, offscreen, ...) stays.
    //   override    SHUOJIAN_QT_PLATFORM: the user's own choice for this program, taken as it is
    //   session     QT_QPA_PLATFORM as the session exports it
    //   xDisplay    whether an X server (Xorg, or Xwayland) answers on DISPLAY
    static QString qtPlatform(const QString& override, const QString& session, bool xDisplay);
};
