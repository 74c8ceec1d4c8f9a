#pragma once
// The browser hands the sign-in callback (a shuojian: address) to the desktop, which starts its
// handler for the scheme. Where it has none (a copy run from its build folder, nothing installed),
// this program registers itself for the user before a sign-in page opens, so the callback reaches
// it; at launch it removes that registration once an installed entry takes the scheme or the
// program it names is gone. What was done goes to the system log.
//
// Both run on a worker, one at a time: they ask GIO in a child process that may take up to its
// deadline, and edit files of the user's.
#include <QString>

#include <functional>
#include <optional>

namespace CallbackHandler {
// The desktop entry's file name of that registration ("<bundle id>-url-handler.desktop"): not the
// installed entry's, which it would hide.
QString desktopId();
// Before a sign-in page opens. When the handler cannot be set, the system log says why and the
// sign-in goes on; `done` runs on the main thread with the reason (control characters replaced),
// or with nothing when the scheme has a handler (this registration or another program's).
void ensure(std::function<void(std::optional<QString>)> done);
// At launch.
void tidy();
}  // namespace CallbackHandler
