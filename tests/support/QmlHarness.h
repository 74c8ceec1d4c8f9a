#pragma once
// Loads QML offscreen the way the program does (the shared module, the palette, text lookup and
// no network), in a software-rendered window, and records every QML warning so a test can fail
// on any. Texts are looked up as their keys with "%@" filled in turn, unless a lookup is given.
#include "common/TextLookup.h"
#include "common/Theme.h"
#include "platform/appearance/FakeAppearance.h"
#include "platform/foundation/Defaults.h"

#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <optional>

// Fills "%@" from the left with args (the keys stand for their own texts in view tests, a counted
// text's key for every form).
QString fillKey(const QString& key, const QStringList& args, std::optional<double> count = std::nullopt);

class QmlHarness {
public:
    // Texts are the keys themselves unless a lookup is given (the program's tables, for instance).
    explicit QmlHarness(TextLookup::Lookup lookup = &fillKey);
    ~QmlHarness();

    QQmlEngine& engine() { return *engine_; }
    Theme& theme() { return *theme_; }
    FakeAppearance& desktop() { return desktop_; }
    Defaults& defaults() { return *defaults_; }
    QQuickWindow& window() { return *window_; }

    // Creates the component (inline source or a file URL) inside the window, sized to the root
    // item's own size, and shows the window. Null, with the errors among warnings(), on failure.
    QQuickItem* loadSource(const QByteArray& qml, const QVariantMap& initial = {});
    QQuickItem* loadUrl(const QUrl& url, const QVariantMap& initial = {});
    QQuickItem* root() const { return root_; }

    // QML warnings and errors since the last call.
    QStringList takeWarnings();
    // Renders the window now (software renderer).
    QImage grab();
    // A named object below the root, also among items made by repeaters (visual children only).
    template <class T = QObject>
    T* find(const QString& objectName) const {
        return qobject_cast<T*>(findObject(objectName));
    }
    QObject* findObject(const QString& objectName) const;
    // The first item of that name at or below `from` among its visual children (depth first).
    static QQuickItem* findItem(QQuickItem* from, const QString& objectName);
    // Waits for pending layout, bindings and one frame.
    void settle(int ms = 30);

private:
    QQuickItem* create(QQmlComponent& c, const QVariantMap& initial);
    QQuickItem* place(QObject* obj);

    QTemporaryDir dir_;
    std::unique_ptr<Defaults> defaults_;
    FakeAppearance desktop_;
    std::unique_ptr<Theme> theme_;
    std::unique_ptr<TextLookup> texts_;
    std::unique_ptr<QQmlEngine> engine_;
    std::unique_ptr<QQuickWindow> window_;
    QQuickItem* root_ = nullptr;
};

// main() for view tests: software rendering, so grabs work on the offscreen platform.
#define SHUOJIAN_QML_TEST_MAIN(TestObject)                                   \
    int main(int argc, char** argv) {                                        \
        TestSupport::sandbox();                                              \
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);        \
        QGuiApplication app(argc, argv);                                     \
        TestObject tc;                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                           \
        return QTest::qExec(&tc, argc, argv);                                \
    }
