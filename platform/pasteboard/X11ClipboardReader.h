#pragma once
// Reads the whole CLIPBOARD selection on a connection of its own, so the thread that asks is the
// only one that waits, and no longer than its limit. Large data arrives in increments (INCR).
#include "platform/pasteboard/Pasteboard.h"

#include <stop_token>

namespace X11ClipboardReader {

// The targets worth copying out of an owner's TARGETS list, in reading order: one plain-text
// target (named "text/plain"), then the others as offered, images last. Drops the protocol's own
// targets, the owner's drawables (PIXMAP, BITMAP, ...), the other spellings of plain text, and
// image conversions other than PNG (when PNG is offered; else the first image type). Pure, for
// tests.
struct Choice {
    QString read;  // the target to ask for
    QString type;  // the MIME name to keep it under
};
QList<Choice> chooseTargets(const QStringList& offered);

PasteboardCopy read(double limit, std::stop_token st);

}  // namespace X11ClipboardReader
