#pragma once
// The browser hands the sign-in callback (a shuojian: address) to the desktop, which starts its
// handler for the scheme. Where it has none (a copy run from its build folder, nothing installed),
// this program registers itself for the user before a sign-in page opens, so the callback reaches
// it; what was done goes to the system log.
#include <QString>

namespace CallbackHandler {
// The desktop entry's file name of that registration ("<bundle id>-url-handler.desktop"): not the
// installed entry's, which it would hide.
QString desktopId();
void ensure();
}  // namespace CallbackHandler
