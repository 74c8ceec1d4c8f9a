/*
 * Filters the application's events and, on the quit key, runs the callback and swallows the press.
 */
#include "app/QuitKey.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWindow>

QuitKey::QuitKey(std::function<void()> quit, QObject* parent) : QObject(parent), quit_(std::move(quit)) {
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

QuitKey::~QuitKey() {
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool QuitKey::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !watched->isWindowType())
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // A held key repeats its press, and only the first counts. Modifiers must match exactly, so
    // Ctrl+Shift+Q passes through.
    if (key->isAutoRepeat() || key->keyCombination() != sequence()[0])
        return false;
    if (quit_)
        quit_();
    return true;
}
