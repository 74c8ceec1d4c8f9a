#pragma once
// The small titled window of the feedback mail's fallback: made on the first show, kept while it
// is open (a second show only brings it to the front, its content unchanged), replaced by a new
// one once it was closed.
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
    // `engine` is the program's QML engine, prepared for the shared module.
    ContactFallbackWindow(QQmlEngine& engine, QString supportAddress, QClipboard* clipboard);
    ~ContactFallbackWindow();

    // Shows the address, the suggested subject and `rows`, the identifying lines.
    void show(const QStringList& rows);

    QQuickView* window() const { return window_.get(); }
    ContactFallback* model() const { return model_.get(); }

private:
    QQmlEngine& engine_;
    QString address_;
    QClipboard* clipboard_;
    std::unique_ptr<ContactFallback> model_;
    std::unique_ptr<QQuickView> window_;
};
