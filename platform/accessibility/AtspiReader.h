#pragma once
// The reading half of the accessibility service for a worker thread: the AT-SPI protocol spoken
// over a D-Bus connection of its own to the accessibility bus (GDBus, which may be used from any
// thread), so that nothing of libatspi's, which lives on the main thread, is touched. The same
// questions as AtspiAccessibility asks, with the same answers; every call waits at most its
// time-out, and none once the stop token is set.
#include "platform/accessibility/Accessibility.h"

#include <memory>
#include <stop_token>

class AtspiReader : public AxReader {
public:
    explicit AtspiReader(std::stop_token st);
    ~AtspiReader() override;
    AtspiReader(const AtspiReader&) = delete;
    AtspiReader& operator=(const AtspiReader&) = delete;

    bool isEnabled() override;
    Result<AxElement> applicationElement(qint64 pid, double timeout) override;
    Result<AxElement> focusedElement(const AxElement& application, double timeout) override;
    Result<QString> role(const AxElement& element, double timeout) override;
    Result<bool> isEditable(const AxElement& element, double timeout) override;
    Result<bool> hasEditableAncestor(const AxElement& element, double timeout) override;
    Result<AxTextState> textState(const AxElement& element, double timeout) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
