#pragma once
// Whether an X server answers on a display name (as DISPLAY gives it): a connection is made and
// closed at once. A DISPLAY left over from another session, or one whose Xwayland is off, names no
// server; Qt's xcb platform aborts the program there.
#include <QByteArray>

namespace XServer {
// False for an empty name, a server that is not there or one that refuses us.
bool answers(const QByteArray& display);
}
