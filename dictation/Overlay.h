#pragma once
// The floating bar window: a frameless tool window, 640 × 230, near the bottom of the screen
// under the pointer, above other windows and on every desktop. It never takes the keyboard focus
// from the field the user was typing in (it does not accept focus and bypasses the window
// manager), yet its buttons answer the first click; and the mouse reaches it only while it is
// interactive and the pointer is over the pill, so everywhere else clicks fall through to the
// windows beneath. Without a compositing manager the window is cut to the pill, because the
// transparent rest would be drawn black.
//
// The window and its view are made when the Overlay is made (at launch), so a show only places,
// raises and maps it. Main thread only.
#include "dictation/DictationOverlay.h"

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QQmlEngine;
class QQuickItem;
class QQuickWindow;
class QTimer;
class BarFormat;
class Compositor;

class Overlay : public QObject, public DictationOverlay {
    Q_OBJECT
public:
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 230;
    static constexpr int kBottomGap = 60;     // above the bottom of the screen's free area
    static constexpr int kPillGap = 12;       // between the pill's bottom and the window's
    static constexpr int kLooseInset = 50;    // hit area before the pill was laid out
    static constexpr int kCardSlack = 6;      // the pill's hit area grows by this much
    static constexpr int kMouseTickMs = 30;
    // The band of the screen's free area the bar may cover, in pixels above its bottom edge: up to
    // the window's top (no card reaches higher), down to the pill's bottom less its hit margin.
    static constexpr int kBandTop = kBottomGap + kHeight;
    static constexpr int kBandBottom = kBottomGap + kPillGap - kCardSlack;
    // How far above the window's bottom the pill of the one- and two-line phases (the microphone
    // opening, recording, thinking, done, an error or a notice) reaches: its 12 of padding and at
    // most 80 of pill.
    static constexpr int kLinePillReach = 92;

    // What the window asks of the desktop; empty members take the real ones.
    struct Hooks {
        std::function<QPoint()> cursorPos;   // global pointer position (default QCursor::pos)
        std::function<bool()> compositing;   // whether a compositing manager runs
        std::function<QString()> endMode;    // the end-mode setting, read at each show (none: "both")
    };

    struct ScreenArea {
        QRect frame;    // the whole screen
        QRect visible;  // without panels and docks
    };
    // Where the bar goes: on the first screen whose frame holds the pointer, else on the primary
    // one (index `primary`, -1 for none): centred across its visible area, its bottom edge 60
    // above the visible area's bottom. Nothing when there is no screen to use.
    static std::optional<QRect> placement(const QList<ScreenArea>& screens, int primary, QPoint pointer);

    // dictation: the controller the view draws (its published properties and card operations).
    Overlay(QQmlEngine& engine, QObject* dictation, Hooks hooks = {}, QObject* parent = nullptr);
    ~Overlay() override;

    void show(bool interactive) override;
    void hide() override;
    // Makes the view anew (after a change of interface language), showing the same state.
    void reloadView();
    // Whether the pointer is over the pill (grown by 6), or, before the pill was laid out, over
    // the window less 50 on each side.
    bool mouseInCard() const override;
    // One step of the mouse rule: take mouse events only while interactive over the pill.
    void mouseTick();

    // State, for the controller's card hold and for tests.
    bool interactive() const { return interactive_; }
    bool mouseTracking() const;
    bool ignoresMouseEvents() const;
    bool isVisible() const;
    std::optional<QRectF> cardFrame() const { return cardFrame_; }
    QQuickWindow* panel() const { return panel_.get(); }
    QQuickItem* view() const { return view_; }
    // Whether the window is currently cut to the pill (no compositing manager).
    bool shaped() const { return shaped_; }

signals:
    // The first frame after a show reached the screen.
    void presented();

private slots:
    void cardFrameReported();

private:
    void loadView();
    void setIgnoresMouse(bool ignore);
    void updateShape();

    QQmlEngine& engine_;
    QPointer<QObject> dictation_;
    Hooks hooks_;
    std::unique_ptr<Compositor> compositor_;
    std::unique_ptr<BarFormat> format_;
    std::unique_ptr<QQuickWindow> panel_;
    QQuickItem* view_ = nullptr;
    std::optional<QRectF> cardFrame_;
    bool interactive_ = false;
    QTimer* mouseTimer_ = nullptr;
    bool shaped_ = false;
    bool awaitingFrame_ = false;
};
