#pragma once
// A desktop colour scheme that tests set by hand.
#include "platform/appearance/SystemAppearance.h"

class FakeAppearance : public SystemAppearance {
    Q_OBJECT
public:
    using SystemAppearance::SystemAppearance;
    Scheme scheme() const override { return scheme_; }
    // Announces a change only when the scheme differs, as the desktop does.
    void setScheme(Scheme s) {
        if (s == scheme_)
            return;
        scheme_ = s;
        emit changed();
    }

private:
    Scheme scheme_ = Scheme::noPreference;
};
