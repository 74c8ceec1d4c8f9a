#pragma once
// The environment of one run of the delivery sequence (Inserter::deliverCore). The live one talks to
// the desktop; tests give another. Every operation is called on the delivering worker thread and
// may block.
#include "delivery/Focus.h"

#include <QString>

#include <optional>

// Why the paste keystroke was not made: it could not be, or the keyboard focus is in a window of
// this program, where it would paste into ourselves.
enum class PasteError { noEvent, ownWindow };
inline QString pasteErrorName(PasteError e) {
    return e == PasteError::ownWindow ? QStringLiteral("ownWindow") : QStringLiteral("noEvent");
}

class DeliverEnv {
public:
    virtual ~DeliverEnv() = default;
    // The process may use the accessibility service.
    virtual bool trusted() = 0;
    // The target application is built on web technology.
    virtual bool webTech() = 0;
    // The verdict on the target's keyboard focus.
    virtual Focus probeFocus() = 0;
    // Types the text; none means confirmed, else the reason it was not.
    virtual std::optional<QString> insertAX(const QString& text) = 0;
    // Pastes the text with the paste keystroke; an error when the keystroke cannot be made, or
    // must not be (our own window has the focus).
    virtual std::optional<PasteError> paste(const QString& text) = 0;
    // Puts the user's pasteboard back once the target has read the text.
    virtual void scheduleRestore() = 0;
    // Leaves the text on the pasteboard.
    virtual void putOnClipboard(const QString& text) = 0;
};
