#pragma once
// The browser hands the sign-in callback (a shuojian: address) to the desktop, which starts its
// handler for the scheme. Where it has none (a copy run from its build folder, nothing installed),
// this program registers itself for the user before a sign-in page opens, so the callback reaches
// it; at launch it removes that registration once an installed entry takes the scheme or the
// program it names is gone. What was done goes to the system log.
#include <QString>

#include <optional>

namespace CallbackHandler {
// The desktop entry's file name of that registration ("<bundle id>-url-handler.desktop"): not the
// installed entry's, which it would hide.
QString desktopId();
// Before a sign-in page opens. When the handler cannot be set, the system log says why and the
// sign-in goes on; the reason (control characters replaced) is returned for the sign-in to show.
// Nothing when the scheme has a handler (this registration or another program's).
std::optional<QString> ensure();
// At launch.
void tidy();
}  // namespace CallbackHandler
