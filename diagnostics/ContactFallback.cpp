/*
 * Puts one of the prepared texts on the clipboard and raises the matching flag for a short while.
 * Both public copy methods go through one helper, which gets the flag and its change signal as
 * member pointers.
 */
#include "diagnostics/ContactFallback.h"

#include <QClipboard>
#include <QTimer>

ContactFallback::ContactFallback(QString address, QString subject, QString diagnostics, QClipboard* clipboard,
                                 QObject* parent)
    : QObject(parent),
      address_(std::move(address)),
      subject_(std::move(subject)),
      diagnostics_(std::move(diagnostics)),
      clipboard_(clipboard) {}

void ContactFallback::copy(const QString& text, bool ContactFallback::*flag, void (ContactFallback::*changed)()) {
    if (clipboard_) {
        clipboard_->clear();
        clipboard_->setText(text);
    }
    if (!(this->*flag)) {
        this->*flag = true;
        emit(this->*changed)();
    }
    // Every copy turns its own flag off 1.5 s later, whatever happened in between.
    QTimer::singleShot(copiedMs, this, [this, flag, changed] {
        // With copies at 0 and 1000 ms, the first timer clears the flag at 1500 ms; the second
        // finds it off at 2500 ms and emits nothing.
        if (this->*flag) {
            this->*flag = false;
            emit(this->*changed)();
        }
    });
}

void ContactFallback::copyMail() { copy(address_, &ContactFallback::copiedMail_, &ContactFallback::copiedMailChanged); }

void ContactFallback::copyDiag() { copy(diagnostics_, &ContactFallback::copiedDiag_, &ContactFallback::copiedDiagChanged); }
