#pragma once
// A taskbar for tests: records every choice.
#include "platform/taskbar/Taskbar.h"

#include <QList>

class FakeTaskbar : public Taskbar {
public:
    void setShown(bool shown) override {
        current = shown;
        calls << shown;
    }
    bool shown() const override { return current; }

    bool current = true;
    QList<bool> calls;
};
