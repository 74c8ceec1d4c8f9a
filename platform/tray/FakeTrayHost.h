#pragma once
// A tray host for tests: present and registered as the test says.
#include "platform/tray/TrayHost.h"

class FakeTrayHost : public TrayHost {
    Q_OBJECT
public:
    explicit FakeTrayHost(bool present = true, QObject* parent = nullptr) : TrayHost(parent), present_(present) {}
    bool present() const override { return present_; }
    bool registered() const override { return registered_; }
    void setPresent(bool p) {
        present_ = p;
        emit presenceChanged(p);
    }
    void setRegistered(bool r) { registered_ = r; }

private:
    bool present_;
    bool registered_ = true;
};
