#pragma once
// The settings pane for each grant: the desktop's own settings program for it, started without a
// shell. The keys are "mic", "ax", "listen", "speech" and "dictation"; a desktop may have a program
// for only some of them. The desktop in use (XDG_CURRENT_DESKTOP) is asked first, then the
// programs of the larger desktops and the sound mixer, which also run elsewhere.
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class ProgramLauncher;
class QObject;

namespace SettingsPanes {

struct Command {
    QString program;  // looked up on PATH
    QStringList arguments;
    bool operator==(const Command&) const = default;
};

// Whether the key is one of the five panes.
bool isKnownKey(const QString& key);
// The desktops of this session, most specific first (XDG_CURRENT_DESKTOP, split at ':').
QStringList currentDesktops();
// The programs that show the pane on these desktops, most fitting first; empty for a key without
// one.
std::vector<Command> candidates(const QString& key, const QStringList& desktops);
std::vector<Command> candidates(const QString& key);
// Starts the candidates found on PATH in turn, each watched (ProgramLauncher::startWatched), until
// one opens: a program that cannot start, or ends with a failure at once, gives way to the next.
// `done` gets whether one opened: false also for an unknown key or a desktop with no candidate
// installed. It is called once, on this thread (the main thread), and not after `context` (not
// null) is gone; the launcher must outlive the search.
void open(ProgramLauncher& launcher, const QString& key, const QStringList& desktops, QObject* context,
          std::function<void(bool opened)> done);
void open(ProgramLauncher& launcher, const QString& key, QObject* context, std::function<void(bool opened)> done);

// A command for the user's terminal that switches accessibility on: it sets the AT-SPI bus's own
// switch (org.a11y.Status IsEnabled, what the accessibility reading asks), so it fits every
// desktop that runs the AT-SPI bus, not only GNOME. The bus keeps the switch in GNOME's interface
// settings, so where the desktop stores those (dconf) it also holds after the next login.
QString accessibilityCommand();

}  // namespace SettingsPanes
