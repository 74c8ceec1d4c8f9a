/*
 * Brings up a QML engine and a window around one root item and collects the warnings raised while
 * they live. The constructor installs a message handler and connects the engine's warnings signal,
 * and both feed one string list that takeWarnings() empties. Both loaders run through create() and
 * place(), which parents the item, sizes and shows the window and lets it settle. The list and the
 * previous handler are file-wide state, so one harness must be gone before the next is built.
 */
#include "tests/support/QmlHarness.h"

#include "common/CommonQml.h"
#include "tests/support/TestSupport.h"

#include <QQmlComponent>
#include <QQmlError>
#include <QThread>
#include <QtQuickTest/quicktest.h>

namespace {
// Null outside a harness's lifetime, hence the test in capture() before it appends.
QStringList* g_messages = nullptr;
QtMessageHandler g_previous = nullptr;

// QML runtime warnings (bindings, type errors, console.warn) arrive through the message handler
// under the "qml" and "js" categories or with a qrc:/file: location.
void capture(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    const QByteArray cat(ctx.category ? ctx.category : "");
    const bool qmlish = cat.startsWith("qml") || cat.startsWith("js") || cat.startsWith("qt.qml") ||
                        msg.contains(QLatin1String("qrc:/")) || msg.contains(QLatin1String(".qml:"));
    // console.log arrives as a debug message and so does not count as a warning, while
    // console.warn does.
    if (g_messages && type != QtDebugMsg && type != QtInfoMsg && qmlish)
        g_messages->append(msg);
    if (g_previous)
        g_previous(type, ctx, msg);
}
}  // namespace

// The search goes on in key, not in the result, so an argument that itself contains "%@" is left
// as it is. Surplus placeholders stay: "%@ of %@" with one argument "a" gives "a of %@".
QString fillKey(const QString& key, const QStringList& args, std::optional<double>) {
    QString out;
    int next = 0, from = 0;
    for (;;) {
        const int at = key.indexOf(QLatin1String("%@"), from);
        if (at < 0 || next >= args.size()) {
            out += key.mid(from);
            return out;
        }
        out += key.mid(from, at - from) + args[next++];
        from = at + 2;
    }
}

// Members are built in the order the header declares them: Theme takes the settings and the
// desktop by reference, so both must stay declared above it.
QmlHarness::QmlHarness(TextLookup::Lookup lookup)
    : defaults_(std::make_unique<Defaults>(dir_.filePath(QStringLiteral("settings.json")))),
      theme_(std::make_unique<Theme>(*defaults_, desktop_)),
      texts_(std::make_unique<TextLookup>(std::move(lookup))),
      engine_(std::make_unique<QQmlEngine>()),
      window_(std::make_unique<QQuickWindow>()) {
    static QStringList messages;
    messages.clear();
    g_messages = &messages;
    // Installed ahead of prepare(), so that what the module's setup reports is recorded too.
    g_previous = qInstallMessageHandler(capture);
    CommonQml::prepare(*engine_, *theme_, *texts_);
    QObject::connect(engine_.get(), &QQmlEngine::warnings, [](const QList<QQmlError>& list) {
        for (const QQmlError& e : list)
            if (g_messages)
                g_messages->append(e.toString());
    });
}

// The root has no QObject parent, so it is deleted here, while the window and engine it depends on
// still exist. The handler goes back last, after the teardown that may still log.
QmlHarness::~QmlHarness() {
    delete root_;
    root_ = nullptr;
    window_.reset();
    engine_.reset();
    qInstallMessageHandler(g_previous);
    g_messages = nullptr;
}

// Takes ownership of obj: a root that is not a visual item, such as a QtObject, is deleted and
// gives null.
QQuickItem* QmlHarness::place(QObject* obj) {
    auto* item = qobject_cast<QQuickItem*>(obj);
    if (!item) {
        delete obj;
        return nullptr;
    }
    root_ = item;
    item->setParentItem(window_->contentItem());
    // A root without a size would ask for a 0 x 0 window; fractions are cut, so 320.6 becomes 320.
    const int w = qMax(1, int(item->width())), h = qMax(1, int(item->height()));
    window_->resize(w, h);
    window_->show();
    settle();
    return item;
}

QQuickItem* QmlHarness::create(QQmlComponent& c, const QVariantMap& initial) {
    QObject* obj = c.createWithInitialProperties(initial);
    if (!obj) {
        for (const QQmlError& e : c.errors())
            g_messages->append(e.toString());
        return nullptr;
    }
    return place(obj);
}

QQuickItem* QmlHarness::loadSource(const QByteArray& qml, const QVariantMap& initial) {
    QQmlComponent c(engine_.get());
    // Relative imports in the inline source resolve against this made-up location, and error lines
    // name it.
    c.setData(qml, QUrl(QStringLiteral("file:///harness/Inline.qml")));
    return create(c, initial);
}

QQuickItem* QmlHarness::loadUrl(const QUrl& url, const QVariantMap& initial) {
    QQmlComponent c(engine_.get(), url);
    return create(c, initial);
}

namespace {
// Visual children are walked because a repeater's delegates need not be QObject children of the
// item that shows them.
QObject* findIn(QQuickItem* item, const QString& name) {
    if (item->objectName() == name)
        return item;
    if (QObject* o = item->findChild<QObject*>(name, Qt::FindDirectChildrenOnly))
        return o;
    for (QQuickItem* child : item->childItems())
        if (QObject* o = findIn(child, name))
            return o;
    return nullptr;
}
}  // namespace

QObject* QmlHarness::findObject(const QString& objectName) const {
    if (!root_)
        return nullptr;
    // The QObject tree comes first, as it also reaches objects without a visual, such as timers.
    // It leaves out the root itself, which findIn() then checks.
    if (QObject* o = root_->findChild<QObject*>(objectName))
        return o;
    return findIn(root_, objectName);
}

QQuickItem* QmlHarness::findItem(QQuickItem* from, const QString& objectName) {
    if (!from)
        return nullptr;
    if (from->objectName() == objectName)
        return from;
    for (QQuickItem* c : from->childItems())
        if (QQuickItem* f = findItem(c, objectName))
            return f;
    return nullptr;
}

QStringList QmlHarness::takeWarnings() {
    QStringList out;
    if (g_messages)
        out.swap(*g_messages);
    return out;
}

QImage QmlHarness::grab() {
    settle();
    return window_->grabWindow();
}

// The loop runs for the full time even when nothing is pending; with 0 only the wait for the
// polish remains.
void QmlHarness::settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    // Positioners and layouts place their children at the window's next polish, which a loaded
    // machine may not have reached in the time above: what is measured after settling is the
    // layout of the state just set, never the one before it.
    if (window_)
        QQuickTest::qWaitForPolish(window_.get(), 5000);
}
