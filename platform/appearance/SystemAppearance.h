#pragma once
// The desktop's own light or dark preference, which the "system" appearance follows.
#include <QObject>

class SystemAppearance : public QObject {
    Q_OBJECT
public:
    // The desktop's answer; noPreference (and no answer at all) draws light.
    enum class Scheme { noPreference, dark, light };

    using QObject::QObject;
    ~SystemAppearance() override = default;

    virtual Scheme scheme() const = 0;
    bool prefersDark() const { return scheme() == Scheme::dark; }

signals:
    // The desktop switched its preference.
    void changed();
};
