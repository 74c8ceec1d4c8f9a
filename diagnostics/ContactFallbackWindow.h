#pragma once
// The small titled window of the feedback mail's fallback: made on the first show, kept while it
// is open (a second show only brings it to the front, its content unchanged), let go once it was
// closed (with its use of the QML engine) and made anew by the next show.
#include "common/ViewEngine.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

class ContactFallback;
class QClipboard;
class QQmlEngine;
class QQuickView;

class ContactFallbackWindow {
public:
    // `views`: the program's view engine.
    ContactFallbackWindow(ViewEngine& views, QString supportAddress, QClipboard* clipboard);
    // Over one engine, prepared for the shared module, that is always there (tests).
    ContactFallbackWindow(QQmlEngine& engine, QString supportAddress, QClipboard* clipboard);
    ~ContactFallbackWindow();

    // Shows the address, the suggested subject and `rows`, the identifying lines.
    void show(const QStringList& rows);

    QQuickView* window() const { return window_.get(); }
    ContactFallback* model() const { return model_.get(); }

private:
    void closed();

    std::unique_ptr<ViewEngine> ownViews_;  // over a given engine
    ViewEngine& views_;
    ViewEngine::Use use_;  // while the window exists
    QString address_;
    QClipboard* clipboard_;
    std::unique_ptr<ContactFallback> model_;
    std::unique_ptr<QQuickView> window_;
};
