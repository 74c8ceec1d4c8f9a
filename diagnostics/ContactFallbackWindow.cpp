#include "diagnostics/ContactFallbackWindow.h"

#include "common/L10n.h"
#include "diagnostics/ContactFallback.h"
#include "diagnostics/ContactMail.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QTimer>

ContactFallbackWindow::ContactFallbackWindow(ViewEngine& views, QString supportAddress, QClipboard* clipboard)
    : views_(views), address_(std::move(supportAddress)), clipboard_(clipboard) {}

ContactFallbackWindow::ContactFallbackWindow(QQmlEngine& engine, QString supportAddress, QClipboard* clipboard)
    : ownViews_(std::make_unique<ViewEngine>(engine)), views_(*ownViews_), address_(std::move(supportAddress)),
      clipboard_(clipboard) {}

ContactFallbackWindow::~ContactFallbackWindow() {
    window_.reset();  // the view before the model it shows and the engine it was made in
    use_ = {};
}

void ContactFallbackWindow::closed() {
    if (!window_ || window_->isVisible())
        return;
    window_.reset();
    model_.reset();
    use_ = {};
}

void ContactFallbackWindow::show(const QStringList& rows) {
    if (window_ && window_->isVisible()) {
        window_->raise();
        window_->requestActivate();
        return;
    }
    window_.reset();
    use_ = views_.use();
    model_ = std::make_unique<ContactFallback>(address_, ContactMail::subject(), rows.join(QLatin1Char('\n')), clipboard_);
    window_ = std::make_unique<QQuickView>(&use_.engine(), nullptr);
    window_->setFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    window_->setTitle(L10n::text(QStringLiteral("聯絡我們")));
    window_->setResizeMode(QQuickView::SizeViewToRootObject);
    window_->setInitialProperties({{QStringLiteral("model"), QVariant::fromValue<QObject*>(model_.get())}});
    window_->setSource(QUrl(QStringLiteral("qrc:/shuojian/diagnostics/ContactFallbackView.qml")));
    if (!window_->rootObject()) {
        QStringList errors;
        for (const QQmlError& e : window_->errors())
            errors << e.toString();
        // A view that does not load is a fault of the build, not of the user's data: stderr only.
        qWarning("contact fallback view failed: %s", qPrintable(errors.join(QStringLiteral("; "))));
        window_.reset();
        use_ = {};
        return;
    }
    const QSize size(int(window_->rootObject()->width()), int(window_->rootObject()->height()));
    window_->setMinimumSize(size);
    window_->setMaximumSize(size);
    window_->resize(size);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        window_->setPosition(screen->availableGeometry().center() - QPoint(size.width() / 2, size.height() / 2));
    // The keyboard starts at the first control, so a screen reader has something to read.
    QQuickItem* first = window_->contentItem()->nextItemInFocusChain(true);
    if (first && first != window_->contentItem())
        first->forceActiveFocus(Qt::ActiveWindowFocusReason);
    // Closed by the user: let it go once the close has run to its end.
    QPointer<QQuickView> view = window_.get();
    QObject::connect(view, &QWindow::visibleChanged, view, [this, view](bool visible) {
        if (!visible)  // the window lives as long as this object: alive means this is too
            QTimer::singleShot(0, qApp, [this, view] {
                if (view && view == window_.get())
                    closed();
            });
    });
    window_->show();
    window_->raise();
    window_->requestActivate();
}
