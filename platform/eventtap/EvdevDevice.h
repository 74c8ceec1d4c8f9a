#pragma once
// Input device nodes (/dev/input/eventN) as the evdev reader sees them: a node opened for reading,
// what kind of device it is, and what it has to say. The reader (EvdevEventTap) knows devices only
// through this, so its loop runs the same on a kernel device as on a recorded event stream.
#include "platform/foundation/Result.h"

#include <QString>

#include <linux/input.h>

#include <functional>
#include <memory>
#include <vector>

class EvdevDevice {
public:
    virtual ~EvdevDevice() = default;

    virtual int fd() const = 0;
    virtual QString name() const = 0;
    // Has a Control key.
    virtual bool isKeyboard() const = 0;
    // Has mouse buttons (a mouse or a touchpad's buttons).
    virtual bool hasMouseButtons() const = 0;

    enum class Read { ok, gone };
    // Appends the events waiting (never blocks). `gone` once the device has been removed.
    virtual Read read(std::vector<input_event>& out) = 0;
};

// Opens a node for reading, never grabbing it; fails with the POSIX error of the open (EACCES
// when this user may not read it) or when the node is no input device.
using EvdevOpener = std::function<Result<std::unique_ptr<EvdevDevice>>(const QString& path)>;

namespace Evdev {

inline const QString kInputFolder = QStringLiteral("/dev/input");

// The kernel's device nodes through libevdev.
Result<std::unique_ptr<EvdevDevice>> openNode(const QString& path);

// Whether a node name is one of the event devices ("event" and a number).
bool isEventNode(const QString& name);

// Input monitoring in a Wayland session: whether this user may read the keyboards' event devices
// in `folder` (membership of the group that owns them, "input" on Debian), may not, or finds no
// keyboard there at all (no folder, or none of its nodes is a keyboard). A node whose kind the
// kernel does not tell (no sysfs entry) counts as a keyboard.
enum class KeyboardAccess { readable, refused, none };
KeyboardAccess keyboardAccess(const QString& folder = kInputFolder);
// keyboardAccess is `readable`: false without any keyboard node.
bool keyboardsReadable(const QString& folder = kInputFolder);

}  // namespace Evdev
