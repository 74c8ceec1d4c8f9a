#pragma once
// The accessibility service over AT-SPI (libatspi), on the main thread. The focused object comes
// from the application's own search (its Collection interface), else from a bounded walk of its
// tree. Cached states are not trusted: without event listeners nobody keeps them current.
// Offsets are turned into QString offsets here: Qt counts UTF-16 units, the others code points, and
// inserting takes a length in UTF-16 units for Qt and in UTF-8 bytes for the others.
#include "platform/accessibility/Accessibility.h"

class AtspiAccessibility : public Accessibility {
public:
    AtspiAccessibility();
    ~AtspiAccessibility() override;
    AtspiAccessibility(const AtspiAccessibility&) = delete;
    AtspiAccessibility& operator=(const AtspiAccessibility&) = delete;

    bool isEnabled() override;
    Result<AxElement> applicationElement(qint64 pid, double timeout) override;
    Result<AxElement> focusedElement(const AxElement& application, double timeout) override;
    Result<QString> role(const AxElement& element, double timeout) override;
    Result<bool> isEditable(const AxElement& element, double timeout) override;
    Result<bool> hasEditableAncestor(const AxElement& element, double timeout) override;
    Result<AxTextState> textState(const AxElement& element, double timeout) override;
    Status replaceSelection(const AxElement& element, const QString& text, double timeout) override;
    Result<AxApplication> activeApplication(double timeout) override;
    Status raiseApplication(qint64 pid, double timeout) override;
    std::unique_ptr<AxReader> reader(std::stop_token st) override;

    // Any thread. Whether the accessibility bus is switched on (isEnabled), asked on the session bus.
    static bool busEnabled();

    // The object name of a role as the logs write it ("AXTextField" for an entry, ...).
    static QString roleName(int atspiRole);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
