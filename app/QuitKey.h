#pragma once
// Ctrl+Q in any of the program's windows (the main window, the guide, a sheet over them) quits, as
// the tray menu's Quit, which shows this key beside it, does. Our windows are Qt Quick windows, on
// which a shortcut of QApplication's never fires (its matcher looks for an active widget window),
// so the key is taken from the application's event stream: a press of Ctrl+Q delivered to one of
// the program's windows, before the window passes it to its content.
#include <QKeySequence>
#include <QObject>

#include <functional>

class QuitKey : public QObject {
public:
    // The key, as the tray menu shows it.
    static QKeySequence sequence() { return QKeySequence(Qt::CTRL | Qt::Key_Q); }

    // Watches every window of the application while it lives.
    explicit QuitKey(std::function<void()> quit, QObject* parent = nullptr);
    ~QuitKey() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> quit_;
};
