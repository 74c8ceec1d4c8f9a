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

class Defaults;
class QQmlComponent;
class QQmlEngine;
class QQuickItem;
class QQuickWindow;

class AppWindows : public QObject {
    Q_OBJECT
public:
    struct Kind {
        QUrl source;                 // root view (an Item), sized to the window
        QSize size;                  // content size of a new window
        QSize minimumSize;           // empty: none
        bool resizable = true;
        QString titleKey;            // looked up anew on each retitle
        QString frameName;           // empty: the frame is not remembered
        // Room a new window leaves free above the bottom of the screen's free area (the floating
        // bar's, over which nothing of the window should sit); it moves up from the centre as far
        // as the top allows.
        int bottomClearance = 0;
        // The root view's initial properties (its models), asked each time content is made.
        std::function<QVariantMap()> properties;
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
    QQuickWindow* open(const QString& id);
    QQuickWindow* find(const QString& id) const;
    // Removes the entry only when it still is that very window.
    void forget(const QString& id, QQuickWindow* window);
    // Closes the registered window (forgetting it); nothing when none.
    void close(const QString& id);
    // Every registered window's title, from the current language.
    void retitle();
    // Every registered window's content made anew (a change of interface language).
    void rebuild();
    QStringList openIds() const;

    // Where a new window of `size` goes on a screen's free area: centred, then moved up until
    // `bottomClearance` stays free below it, but never above the area's top.
    static QPoint centredPosition(QSize size, const QRect& available, int bottomClearance);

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
};
