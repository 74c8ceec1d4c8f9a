#pragma once
// The program's windows, at most one per identifier ("main", "onboarding", ...). A window is made
// on demand by open() from the kind defined for its identifier; a second open() only brings it to
// the front. Closing a window forgets it at once (synchronously), so the next open() always makes
// a fresh one and never revives a closing window. The content is rebuilt and the title looked up
// again whenever the interface language (setting "language") changes. A kind with a frame name
// has its frame kept in the settings store across runs.
//
// The QML engine is used only while a window is open: the registry holds a use of the view engine
// from the first open() to the last window's close, so that a program without windows can let
// the engine go.
//
// Main thread only. Made by the composition root; other subsystems define their kinds and open
// their windows through it.
#include "common/ViewEngine.h"

#include <QHash>
#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class Defaults;
class QQmlComponent;
class QQmlEngine;
class QQuickItem;
class QQuickWindow;

class AppWindows : public QObject {
    Q_OBJECT
public:
    // A band along the bottom of the screen's free area, `top` to `bottom` pixels above its bottom
    // edge, over which something of ours may float, and the height of the strip along the bottom of
    // a window's content that holds its controls. A new window keeps that strip out of the band:
    // above it where the window fits there, else below it. Nothing is kept clear when top is 0.
    struct Clearance {
        int top = 0;
        int bottom = 0;
        int controls = 0;
    };
    struct Kind {
        QUrl source;                 // root view (an Item), sized to the window
        QSize size;                  // content size of a new window
        QSize minimumSize;           // empty: none
        bool resizable = true;
        QString titleKey;            // looked up anew on each retitle
        QString frameName;           // empty: the frame is not remembered
        // What floats over the bottom of the screen while the window is in use (the dictation
        // bar), which the window's controls must stay clear of.
        Clearance clearance;
        // The root view's initial properties (its models), asked each time content is made.
        std::function<QVariantMap()> properties;
        // Called when a new window is made, before its content (not on a rebuild for a change of
        // language): what the window shows starts afresh each time it is opened.
        std::function<void()> fresh;
    };
    using Lookup = std::function<QString(const QString& key)>;

    // title: key → text in the current interface language (the program passes L10n::text).
    AppWindows(ViewEngine& views, Defaults& defaults, Lookup title, QObject* parent = nullptr);
    // Over one engine that is always there (tests).
    AppWindows(QQmlEngine& engine, Defaults& defaults, Lookup title, QObject* parent = nullptr);
    ~AppWindows() override;

    void define(const QString& id, Kind kind);
    bool defines(const QString& id) const { return kinds_.contains(id); }

    // Shows the window, making it when needed; restores a minimised one. Null when the id has no
    // kind or its view cannot be made (logged). Does not raise the program above others by itself.
    // A new window has the keyboard focus on its first control: the one its view's focusFirst()
    // chooses, else the first of the Tab order (unless the view focused one itself).
    QQuickWindow* open(const QString& id);
    QQuickWindow* find(const QString& id) const;
    // Removes the entry only when it still is that very window.
    void forget(const QString& id, QQuickWindow* window);
    // Closes the registered window (forgetting it); nothing when none.
    void close(const QString& id);
    // Every registered window's title, from the current language.
    void retitle();
    // Every registered window's content made anew (a change of interface language). The focus goes
    // to the new content's control of the same object name as the focused one, else to the first.
    void rebuild();
    QStringList openIds() const;

    // Where the content of a new window of `size` goes on a screen's free area, given the window
    // manager's frame around it: the whole frame inside the area where it fits (else its top-left
    // corner, with the title bar), centred; where the controls must be kept clear, as near the
    // centre as keeps them above the band, or else at the bottom of the area, below it.
    static QPoint contentPosition(QSize size, const QMargins& frame, const QRect& available,
                                  const Clearance& clearance);
    // A remembered content rectangle moved (not resized) so that its frame lies inside the area
    // as far as it fits.
    static QRect keptInside(const QRect& content, const QMargins& frame, const QRect& available);

    // The title bar assumed before a window of ours was seen framed; how long a new window is
    // watched for its frame.
    static constexpr int kTitleGuess = 28;
    static constexpr int kSettleStepMs = 25;
    static constexpr int kSettleTries = 40;
    static constexpr int kNoFrameTries = 8;

    // The settings key a frame name is kept under.
    static QString frameKey(const QString& frameName) { return QStringLiteral("windowFrame.") + frameName; }

signals:
    void opened(const QString& id, QQuickWindow* window);
    void closed(const QString& id);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        QPointer<QQuickWindow> window;
        QPointer<QQuickItem> content;
    };
    bool makeContent(const QString& id, Entry& entry);
    QQmlComponent* component(const QString& id);
    void place(QQuickWindow& window, const Kind& kind);
    // Once the window manager has framed a new window: placed again if its frame differs from
    // the one assumed (the first window of a run), unless the window was moved meanwhile.
    void settlePlacement(const QString& id, QQuickWindow& window, QPoint requested, QMargins assumed, int tries);
    QMargins assumedFrame() const;
    void saveFrame(const QString& id, QQuickWindow& window);
    QString idOf(QObject* window) const;
    void releaseUnused(const QString& id);
    void dropComponents();

    std::unique_ptr<ViewEngine> ownViews_;  // over a given engine
    ViewEngine& views_;
    ViewEngine::Use use_;  // while a window is open
    Defaults& defaults_;
    Lookup title_;
    QHash<QString, Kind> kinds_;
    QHash<QString, Entry> registry_;
    QHash<QString, QQmlComponent*> components_;
    // The window manager's frame as last seen around a window of ours.
    std::optional<QMargins> knownFrame_;
};
