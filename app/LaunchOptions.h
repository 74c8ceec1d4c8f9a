#pragma once
// What the command line asks of a launch:
//   --version        print the version and end
//   --autostart      started by the desktop at login (no window opens after onboarding)
//   --contact        open the contact page (the desktop entry's "contact" action)
//   shuojian:…       an address for the program (the sign-in callback), from the browser
// A second launch forwards its request to the running copy: the address, "contact", or "reopen".
#include <QString>
#include <QStringList>

struct LaunchOptions {
    bool version = false;
    bool autostart = false;
    bool contact = false;
    QString url;
    QStringList unknown;

    static LaunchOptions parse(const QStringList& arguments);  // without the program name
    // The request a second copy forwards; empty for a login start, which asks for nothing.
    QString request() const;
};
