// Run as another user by test_evdev_tap (root reads everything): asks, as this user, whether the
// keyboards of a fake device folder are readable and whether the evdev reader can be created there.
// Prints "readable=<0|1> create=<ok|domain code>".
#include "platform/eventtap/EvdevEventTap.h"
#include "platform/eventtap/FakeEvdevDevice.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    EvdevEventTap tap({folder, FakeEvdevDevice::opener()});
    const Status created = tap.create();
    const QString create =
        created ? QStringLiteral("ok") : created.error().domain + QLatin1Char(' ') + QString::number(created.error().code);
    std::printf("readable=%d create=%s\n", Evdev::keyboardsReadable(folder) ? 1 : 0, create.toUtf8().constData());
    return 0;
}
