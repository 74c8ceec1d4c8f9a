#pragma once
// The settings store of one test process: the file the program would use, in the test's private
// HOME. While it lives it is also the store the text lookup reads ("language", "script"), as the
// program's root installs its own. One per test process (a member of the test object).
#include "common/L10n.h"
#include "platform/foundation/Defaults.h"

class TestSettings : public Defaults {
public:
    TestSettings() : Defaults(Defaults::standardFile()) { L10n::useSettings(this); }
    ~TestSettings() override { L10n::useSettings(nullptr); }
    TestSettings(const TestSettings&) = delete;
    TestSettings& operator=(const TestSettings&) = delete;

    // Removes every key.
    void clear() {
        for (const QString& k : keys())
            remove(k);
    }
};
