// Links the rules library on its own; check_link_deps.cmake inspects what it pulls in.
#include "logic/Rules.h"
#include "logic/VoiceLevel.h"

#include <cstdio>

int main() {
    PauseEngine eng(0);
    eng.step(-20.0f, 1.0, 1.0);
    const QString id = randomHexId();
    const auto v = Version::fromBuild(QStringLiteral("42"));
    std::printf("%d %d %s\n", int(id.size()), eng.voiceTicks, v ? qPrintable(*v) : "-");
    return id.size() == 20 ? 0 : 1;
}
