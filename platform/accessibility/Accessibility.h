#pragma once
// The desktop's accessibility service: an application's focused object, its role, whether it takes
// typed text, its text with the selection, and replacing the selection. Main thread only, except
// the readers it makes for workers (reader()). Every call waits at most the time-out it is given,
// so a silent application costs that time and no more.
//
// Errors carry the codes of the "AXError" domain (kCannotComplete for an application that does not
// answer, ...), because the log lines and the diagnostics read them.
#include "platform/foundation/Result.h"

#include <QString>

#include <memory>
#include <stop_token>

// One object of another application's accessibility tree; opaque outside the implementation.
struct AxObject {
    virtual ~AxObject() = default;
};
using AxElement = std::shared_ptr<AxObject>;

namespace AxError {
inline const QString domain = QStringLiteral("AXError");
inline constexpr int failure = -25200;
inline constexpr int invalidElement = -25202;
inline constexpr int cannotComplete = -25204;
inline constexpr int attributeUnsupported = -25205;
inline constexpr int notImplemented = -25208;
inline constexpr int apiDisabled = -25211;
inline constexpr int noValue = -25212;
inline Error make(int code, const QString& message = {}) { return Error(domain, code, message); }
}

// A field's text and its selection, as offsets into `value` (UTF-16 code units, as QString counts);
// with nothing selected both ends are the caret.
struct AxTextState {
    QString value;
    int selectionStart = 0;
    int selectionEnd = 0;
    bool operator==(const AxTextState&) const = default;
};

// An application on the accessibility bus.
struct AxApplication {
    qint64 pid = 0;  // 0: none
    QString name;    // the name it gives itself (often its program or application id)
};

// The questions that only read: what the look ahead of a delivery asks (AxReader), and the
// first half of the service.
class AxReader {
public:
    virtual ~AxReader() = default;

    // Whether assistive technologies may use the service (the accessibility bus is switched on).
    virtual bool isEnabled() = 0;
    // The root object of the application with this process id. Never this process itself: asking
    // ourselves over the bus would only wait for the time-out.
    virtual Result<AxElement> applicationElement(qint64 pid, double timeout) = 0;
    // The object with the keyboard focus inside an application; a null element when the
    // application answers but reports none.
    virtual Result<AxElement> focusedElement(const AxElement& application, double timeout) = 0;
    // The role, named as the log lines name roles: "AXTextField", "AXTextArea", "AXComboBox",
    // "AXButton", ...; empty when the object has none.
    virtual Result<QString> role(const AxElement& element, double timeout) = 0;
    // Takes typed text: editable and offering text editing.
    virtual Result<bool> isEditable(const AxElement& element, double timeout) = 0;
    // One of the enclosing objects takes typed text (an editor inside a document).
    virtual Result<bool> hasEditableAncestor(const AxElement& element, double timeout) = 0;
    // The text and selection; an error when the object has no readable text (password fields
    // included).
    virtual Result<AxTextState> textState(const AxElement& element, double timeout) = 0;
};

class Accessibility : public AxReader {
public:
    // Replaces the selection with text, or inserts it at the caret.
    virtual Status replaceSelection(const AxElement& element, const QString& text, double timeout) = 0;

    // The application other than this one whose top-level window is active (has the keyboard
    // focus); pid 0 when none says so. Where the display server cannot tell (a Wayland session)
    // this is how the window in front is known.
    virtual Result<AxApplication> activeApplication(double timeout) = 0;
    // Asks the application's top-level window to take the keyboard focus; the desktop may refuse.
    virtual Status raiseApplication(qint64 pid, double timeout) = 0;

    // Any thread. A reader of the same service for one worker thread, so that a slow application
    // holds up that thread and not the main one: on a connection of its own, sharing no state with
    // this object, one call at a time. Elements it gives belong to it alone. Its calls end at once
    // when `st` stops.
    virtual std::unique_ptr<AxReader> reader(std::stop_token st) = 0;
};
