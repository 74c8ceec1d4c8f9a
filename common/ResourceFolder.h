#pragma once
#include <QString>

// A folder of the program's shipped resources ("l10n", "sounds"): under $SHUOJIAN_RESOURCE_DIR when
// set, else share/shuojian next to an installed program, else resources/ of the source tree beside
// a program run from its build folder, else the source tree the program was built from.
QString resourceFolder(const QString& name);
