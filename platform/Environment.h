#pragma once
#include <QString>

namespace Platform {
// "x11", "wayland" or "none": which display server this session talks to. Under Wayland the global
// key listener and the synthetic paste reach XWayland windows only.
QString sessionType();
}
