#pragma once
#include <QString>

// Identity of the program. The "bundle identifier" is used as the syslog ident, the keychain
// service, the desktop-entry id and the single-instance socket name.
namespace AppInfo {
QString bundleId();        // "com.quillfen.saytype.mac"
QString shortVersion();    // display version, e.g. "1.10"
QString buildNumber();     // build number, e.g. "10"
QString apiBase();         // the service base; SHUOJIAN_API_BASE overrides the build value
QString webBase();
QString supportEmail();
// True for an https address, or an http address on a loopback host (tests run the stand-in
// service on 127.0.0.1).
bool isAcceptableApiBase(const QString& base);
}
