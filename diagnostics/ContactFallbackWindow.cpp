#include "diagnostics/ContactFallbackWindow.h"

#include "common/L10n.h"
#include "diagnostics/ContactFallback.h"
#include "diagnostics/ContactMail.h"

#include <QGuiApplication>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>

ContactFallbackWindow::ContactFallbackWindow(QQmlEngine& engine, QString supportAddress, QClipboard* clipboard)
    : engine_(engine), address_(std::move(supportAddress)), clipboard_(clipboard) {}

ContactFallbackWindow::~ContactFallbackWindow() {
    window_.reset();  // the view before the model it shows
}

void ContactFallbackWindow::show(const QStringList& rows) {
    if (window_ && window_->isVisible()) {
        window_->raise();
        window_->requestActivate();
        return;
    }
    window_.reset();
    model_ = std::make_unique<ContactFallback>(address_, ContactMail::subject(), rows.join(QLatin1Char('\n')), clipboard_);
    window_ = std::make_unique<QQuickView>(&engine_, nullptr);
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
        return;
    }
    const QSize size(int(window_->rootObject()->width()), int(window_->rootObject()->height()));
    window_->setMinimumSize(size);
    window_->setMaximumSize(size);
    window_->resize(size);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        window_->setPosition(screen->availableGeometry().center() - QPoint(size.width() / 2, size.height() / 2));
    window_->show();
    window_->raise();
    window_->requestActivate();
}
