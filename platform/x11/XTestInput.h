#pragma once
// Synthetic key and button input through the XTest extension, on a connection of its own. The
// events enter the server as if typed, so every listener and the focused window see them.
#include "platform/foundation/Result.h"

#include <QString>

struct xcb_connection_t;
struct _XCBKeySymbols;

class XTestInput {
public:
    XTestInput() = default;
    ~XTestInput();
    XTestInput(const XTestInput&) = delete;
    XTestInput& operator=(const XTestInput&) = delete;

    Status open();
    // keysym: an X keysym (0xffe3 Control_L, 0xff1b Escape, 'a' ...). Fails when no key of the
    // current keyboard map produces it.
    Status key(quint32 keysym, bool press);
    Status tap(quint32 keysym);  // press and release
    Status typeText(const QString& latin1);  // lower-case letters, digits and space only
    Status button(int button, bool press);
    Status click(int button);
    // Waits until the server has processed everything sent so far.
    void sync();

private:
    Status fake(quint8 type, quint8 detail);
    xcb_connection_t* conn_ = nullptr;
    _XCBKeySymbols* symbols_ = nullptr;
    quint32 root_ = 0;
};
