/*
 * Registers two singleton types once for the process but lets each engine have its own objects
 * behind them. prepare() stores the objects as properties of the engine, and the provider
 * callbacks read them back by name when QML asks for a singleton.
 */
#include "common/CommonQml.h"

#include "common/NoNetworkAccess.h"
#include "common/TextLookup.h"
#include "common/Theme.h"

#include <QJSEngine>
#include <QQmlEngine>

#include <mutex>

namespace {
const char* const kThemeProperty = "_shuojianTheme";
const char* const kTextsProperty = "_shuojianTexts";

// The singletons are per engine: each engine hands out the objects it was prepared with.
template <class T>
QObject* fromEngine(QQmlEngine* engine, const char* property) {
    QObject* o = engine->property(property).value<QObject*>();
    // The QML engine otherwise takes over the object a provider returns and would delete what the
    // caller owns.
    if (o)
        QJSEngine::setObjectOwnership(o, QJSEngine::CppOwnership);
    return o;
}

void registerTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        qmlRegisterSingletonType<Theme>("Shuojian.Common", 1, 0, "Theme",
                                        [](QQmlEngine* e, QJSEngine*) { return fromEngine<Theme>(e, kThemeProperty); });
        qmlRegisterSingletonType<TextLookup>("Shuojian.Common", 1, 0, "L10n", [](QQmlEngine* e, QJSEngine*) {
            return fromEngine<TextLookup>(e, kTextsProperty);
        });
    });
}

NoNetworkAccessFactory& noNetwork() {
    static NoNetworkAccessFactory factory;  // stateless; must outlive every engine
    return factory;
}
}  // namespace

namespace CommonQml {
void prepare(QQmlEngine& engine, Theme& theme, TextLookup& texts) {
    registerTypes();
    // Both properties must be set before QML first uses a singleton, or its provider returns null.
    engine.setProperty(kThemeProperty, QVariant::fromValue<QObject*>(&theme));
    engine.setProperty(kTextsProperty, QVariant::fromValue<QObject*>(&texts));
    engine.setNetworkAccessManagerFactory(&noNetwork());
    engine.addImportPath(QStringLiteral(":/shuojian/qml"));
}
}  // namespace CommonQml
