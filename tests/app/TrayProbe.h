/*
 * Talks to the session bus with blocking calls of at most 3 s each, turning replies into plain
 * structs that a test can compare. find() leads from a process id to an Item, which the other
 * calls take as their address. Icons come from iconPixmaps() and image(); the menu comes from
 * layout(), whose tree lines() and idOf() search without further bus traffic. An id from idOf() is
 * what click() expects. Nothing is cached, so a tree shows the menu as it was when layout() ran.
 */
#pragma once
// Reads a running program's tray item the way a panel does: the watcher's list, the item's
// properties, the menu over com.canonical.dbusmenu, and clicks on its entries.
#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace TrayProbe {

inline const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
inline const QString kItem = QStringLiteral("org.kde.StatusNotifierItem");

// An error, a timeout or an empty reply gives an invalid QVariant. Callers convert it without a
// check: it becomes an empty list in find() and an empty path in menuPath().
inline QVariant get(const QString& service, const QString& path, const QString& iface, const QString& name) {
    QDBusMessage m = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
    m << iface << name;
    const QDBusMessage r = QDBusConnection::sessionBus().call(m, QDBus::Block, 3000);
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty())
        return {};
    // Properties.Get wraps its value in a D-Bus variant, which has to be opened before the value
    // can be converted.
    return r.arguments().at(0).value<QDBusVariant>().variant();
}

struct Item {
    QString service;
    QString path;
};

// The item of the process `pid`, when the watcher lists one.
inline std::optional<Item> find(qint64 pid) {
    const QStringList items = get(kWatcher, QStringLiteral("/StatusNotifierWatcher"), kWatcher,
                                  QStringLiteral("RegisteredStatusNotifierItems")).toStringList();
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    for (const QString& entry : items) {
        // An entry may be a bare service name or a name with the path attached: ":1.42/Tray"
        // splits into ":1.42" and "/Tray", while ":1.42" alone gets the standard path.
        const qsizetype slash = entry.indexOf(QLatin1Char('/'));
        const QString service = slash < 0 ? entry : entry.left(slash);
        const QString path = slash < 0 ? QStringLiteral("/StatusNotifierItem") : entry.mid(slash);
        const QDBusReply<uint> owner = bus->servicePid(service);
        // The bus itself says which process owns the name. A name that has left the bus since the
        // list was read gives an invalid reply and is passed over.
        if (owner.isValid() && qint64(owner.value()) == pid)
            return Item{service, path};
    }
    return std::nullopt;
}

struct Pixmap {
    int width = 0;
    int height = 0;
    QByteArray argb;  // network byte order ARGB32
    bool operator==(const Pixmap&) const = default;
};

// The pixmap as an image (the wire carries ARGB32 in network byte order).
inline QImage image(const Pixmap& p) {
    QImage out(p.width, p.height, QImage::Format_ARGB32);
    // Guards the reads below: a 2x2 pixmap needs 16 bytes, and fewer give a null image. The cast
    // comes first so that the product is not computed in int.
    if (p.argb.size() < qsizetype(p.width) * p.height * 4)
        return {};
    const auto* b = reinterpret_cast<const uchar*>(p.argb.constData());
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x, b += 4)
            out.setPixel(x, y, qRgba(b[1], b[2], b[3], b[0]));
    }
    return out;
}

inline QList<Pixmap> iconPixmaps(const Item& item) {
    QList<Pixmap> out;
    const QVariant v = get(item.service, item.path, kItem, QStringLiteral("IconPixmap"));
    if (!v.canConvert<QDBusArgument>())
        return out;
    // Must stay const: that picks the reading overloads of beginStructure() and endStructure()
    // rather than the writing ones.
    const QDBusArgument arg = v.value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
        Pixmap p;
        arg.beginStructure();
        arg >> p.width >> p.height >> p.argb;
        arg.endStructure();
        out << p;
    }
    arg.endArray();
    return out;
}

// One node of the menu tree. A dbusmenu server may leave out properties that have their default
// value, so the accessors supply it: enabled and visible are true, and toggle-state is -1, neither
// on nor off.
struct Entry {
    int id = 0;
    QVariantMap props;
    QList<Entry> children;
    QString label() const { return props.value(QStringLiteral("label")).toString(); }
    bool enabled() const { return props.value(QStringLiteral("enabled"), true).toBool(); }
    bool separator() const { return props.value(QStringLiteral("type")).toString() == QLatin1String("separator"); }
    bool visible() const { return props.value(QStringLiteral("visible"), true).toBool(); }
    int toggleState() const { return props.value(QStringLiteral("toggle-state"), -1).toInt(); }
};

// Reads one (id, properties, children) structure, in exactly that order, since the argument is a
// forward-only stream. Each child is a variant holding the same structure, hence the recursion.
inline void readEntry(const QDBusArgument& arg, Entry& e) {
    arg.beginStructure();
    arg >> e.id;
    arg >> e.props;
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant v;
        arg >> v;
        Entry child;
        readEntry(v.variant().value<QDBusArgument>(), child);
        e.children << child;
    }
    arg.endArray();
    arg.endStructure();
}

inline QString menuPath(const Item& item) {
    return get(item.service, item.path, kItem, QStringLiteral("Menu")).value<QDBusObjectPath>().path();
}

inline std::optional<Entry> layout(const Item& item) {
    QDBusMessage m = QDBusMessage::createMethodCall(item.service, menuPath(item), QStringLiteral("com.canonical.dbusmenu"),
                                                    QStringLiteral("GetLayout"));
    // Asks for everything below the root: parent 0, depth -1 for no limit, and an empty name list
    // for all properties.
    m << 0 << -1 << QStringList{};
    const QDBusMessage r = QDBusConnection::sessionBus().call(m, QDBus::Block, 3000);
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().size() < 2)
        return std::nullopt;
    Entry root;
    // Argument 0 is the layout's revision number; the tree is argument 1.
    readEntry(r.arguments().at(1).value<QDBusArgument>(), root);
    return root;
}

// True means that the call was answered; the reply's own flag, whether the menu needs an update,
// is not read.
inline bool aboutToShow(const Item& item, int id = 0) {
    QDBusMessage m = QDBusMessage::createMethodCall(item.service, menuPath(item), QStringLiteral("com.canonical.dbusmenu"),
                                                    QStringLiteral("AboutToShow"));
    m << id;
    return QDBusConnection::sessionBus().call(m, QDBus::Block, 3000).type() == QDBusMessage::ReplyMessage;
}

// A primary (left) click on the item, as the panel reports it.
inline bool activate(const Item& item, int x = 0, int y = 0) {
    QDBusMessage m = QDBusMessage::createMethodCall(item.service, item.path, kItem, QStringLiteral("Activate"));
    m << x << y;
    return QDBusConnection::sessionBus().call(m, QDBus::Block, 3000).type() == QDBusMessage::ReplyMessage;
}

inline bool click(const Item& item, int id) {
    QDBusMessage m = QDBusMessage::createMethodCall(item.service, menuPath(item), QStringLiteral("com.canonical.dbusmenu"),
                                                    QStringLiteral("Event"));
    // The types must match Event's signature: the data is wrapped so that it travels as a variant,
    // not a bare string, and the timestamp is unsigned. A true result says the event was answered,
    // not that the entry's action has finished.
    m << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(QString())) << 0u;
    return QDBusConnection::sessionBus().call(m, QDBus::Block, 3000).type() == QDBusMessage::ReplyMessage;
}

// The visible top-level entries as "label|enabled|toggle" lines ("-" for separators), with the
// mnemonic marks of dbusmenu ("_") taken out.
inline QStringList lines(const Entry& root) {
    QStringList out;
    for (const Entry& e : root.children) {
        if (!e.visible())
            continue;
        if (e.separator()) {
            out << QStringLiteral("-");
            continue;
        }
        QString l = e.label();
        // A doubled underscore stands for a real one, so it is parked as \x01 while single marks
        // are removed: "_Save a__b" becomes "Save a_b".
        l.replace(QStringLiteral("__"), QStringLiteral("\x01")).remove(QLatin1Char('_')).replace(QStringLiteral("\x01"), QStringLiteral("_"));
        // The suffixes keep this order, so a disabled entry that is checked reads "Name [off]
        // [x]".
        if (!e.enabled())
            l += QStringLiteral(" [off]");
        if (e.toggleState() == 1)
            l += QStringLiteral(" [x]");
        out << l;
    }
    return out;
}

// Searches the top level only, hidden entries included, and returns the first match. Every
// underscore is dropped before comparing, so `label` must contain none, nor the suffixes lines()
// adds: "_Quit" is found as "Quit".
inline std::optional<int> idOf(const Entry& root, const QString& label) {
    for (const Entry& e : root.children) {
        QString l = e.label();
        l.remove(QLatin1Char('_'));
        if (l == label)
            return e.id;
    }
    return std::nullopt;
}

}  // namespace TrayProbe
