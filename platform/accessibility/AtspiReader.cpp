// glib and libatspi (for its constants only) first: gio names members like Qt's keyword macros.
#include <atspi/atspi.h>
#include <gio/gio.h>

#include "platform/accessibility/AtspiReader.h"

#include "platform/accessibility/AtspiAccessibility.h"
#include "platform/accessibility/AtspiRules.h"

#include <QList>

#include <functional>

using AtspiRules::Deadline;
using AtspiRules::focusTimeOut;
using AtspiRules::kFocusMatches;
using AtspiRules::kMaxAncestors;
using AtspiRules::kMaxWalk;

namespace {

const char* const kAccessible = "org.a11y.atspi.Accessible";
const char* const kText = "org.a11y.atspi.Text";
const char* const kNullPath = "/org/a11y/atspi/null";

// One object of an application: its bus name and object path.
struct Ref : AxObject {
    QByteArray bus;
    QByteArray path;
    bool utf16 = false;  // the toolkit counts offsets in UTF-16 units (Qt)
    qint64 pid = 0;
};

const Ref* cast(const AxElement& e) { return dynamic_cast<const Ref*>(e.get()); }

// The object at bus name and path, of the same application as `like`.
Ref at(const Ref& like, const gchar* bus, const gchar* path) {
    Ref r = like;
    r.bus = bus;
    r.path = path;
    return r;
}

Error failed(const QString& what, GError* err = nullptr) { return AtspiRules::failure(what, err ? err->message : nullptr); }

// The one value of a reply, as `format` reads it ("(u)", "i", ...); the reply is released.
template <typename T>
Result<T> single(const Result<GVariant*>& reply, const char* format) {
    if (!reply)
        return reply.error();
    T v{};
    g_variant_get(reply.value(), format, &v);
    g_variant_unref(reply.value());
    return v;
}

bool hasBit(GVariant* states, int state) {
    // (au): the state set as 32-bit words, lowest first.
    GVariant* words = g_variant_get_child_value(states, 0);
    gsize n = 0;
    const auto* w = static_cast<const guint32*>(g_variant_get_fixed_array(words, &n, sizeof(guint32)));
    const bool yes = gsize(state / 32) < n && ((w[state / 32] >> (state % 32)) & 1u) != 0;
    g_variant_unref(words);
    return yes;
}

}  // namespace

struct AtspiReader::Impl {
    // Outlives the stop callback, which may cancel it until the callback is gone.
    struct Cancel {
        GCancellable* c = g_cancellable_new();
        ~Cancel() { g_object_unref(c); }
    } owner;
    GCancellable* cancel = owner.c;
    std::stop_callback<std::function<void()>> onStop;
    GDBusConnection* a11y = nullptr;
    bool connectTried = false;

    explicit Impl(std::stop_token st) : onStop(std::move(st), std::function<void()>([c = owner.c] { g_cancellable_cancel(c); })) {}
    ~Impl() {
        if (a11y) {
            g_dbus_connection_close(a11y, nullptr, nullptr, nullptr);
            g_object_unref(a11y);
        }
    }

    // The accessibility bus, connected at the first question; null when it cannot be reached.
    GDBusConnection* bus(const Deadline& dl) {
        if (connectTried)
            return a11y;
        connectTried = true;
        GError* err = nullptr;
        QByteArray address = qgetenv("AT_SPI_BUS_ADDRESS");
        if (address.isEmpty()) {
            GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, cancel, &err);
            if (!session) {
                g_clear_error(&err);
                return nullptr;
            }
            GVariant* r = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                                      nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, dl.left(),
                                                      cancel, &err);
            g_object_unref(session);
            if (!r) {
                g_clear_error(&err);
                return nullptr;
            }
            const gchar* a = nullptr;
            g_variant_get(r, "(&s)", &a);
            address = a;
            g_variant_unref(r);
        }
        a11y = g_dbus_connection_new_for_address_sync(
            address.constData(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancel, &err);
        g_clear_error(&err);
        return a11y;
    }

    // One call on the accessibility bus; the reply (owned) of the given type, else the error.
    Result<GVariant*> call(const QByteArray& dest, const QByteArray& path, const char* iface, const char* method,
                           GVariant* args, const char* replyType, const Deadline& dl) {
        GDBusConnection* c = bus(dl);
        const auto refuse = [args](const Error& e) {
            if (args)
                g_variant_unref(g_variant_ref_sink(args));
            return e;
        };
        if (!c)
            return refuse(failed(QStringLiteral("no accessibility bus")));
        if (dl.over() || g_cancellable_is_cancelled(cancel))
            return refuse(failed(QString::fromLatin1(method) + QStringLiteral(": time-out")));
        GError* err = nullptr;
        GVariant* r = g_dbus_connection_call_sync(c, dest.constData(), path.constData(), iface, method, args,
                                                  G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, dl.left(), cancel, &err);
        if (!r) {
            const Error e = failed(QString::fromLatin1(method), err);
            g_clear_error(&err);
            return e;
        }
        return r;
    }

    // A property's value (owned) of the given type.
    Result<GVariant*> property(const Ref& o, const char* iface, const char* name, const char* type, const Deadline& dl) {
        Result<GVariant*> r = call(o.bus, o.path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, name),
                                   "(v)", dl);
        if (!r)
            return r.error();
        GVariant* v = nullptr;
        g_variant_get(r.value(), "(v)", &v);
        g_variant_unref(r.value());
        if (!g_variant_is_of_type(v, G_VARIANT_TYPE(type))) {
            g_variant_unref(v);
            return failed(QString::fromLatin1(name) + QStringLiteral(": unexpected type"));
        }
        return v;
    }

    Result<bool> hasState(const Ref& o, int state, const Deadline& dl) {
        Result<GVariant*> r = call(o.bus, o.path, kAccessible, "GetState", nullptr, "(au)", dl);
        if (!r)
            return r.error();
        const bool yes = hasBit(r.value(), state);
        g_variant_unref(r.value());
        return yes;
    }

    Result<bool> hasInterface(const Ref& o, const char* iface, const Deadline& dl) {
        Result<GVariant*> r = call(o.bus, o.path, kAccessible, "GetInterfaces", nullptr, "(as)", dl);
        if (!r)
            return r.error();
        const gchar** names = nullptr;
        g_variant_get(r.value(), "(^a&s)", &names);
        bool yes = false;
        for (const gchar** n = names; n && *n && !yes; ++n)
            yes = g_strcmp0(*n, iface) == 0;
        g_free(names);
        g_variant_unref(r.value());
        return yes;
    }

    Result<int> roleOf(const Ref& o, const Deadline& dl) {
        Result<guint32> role = single<guint32>(call(o.bus, o.path, kAccessible, "GetRole", nullptr, "(u)", dl), "(u)");
        if (!role)
            return role.error();
        return int(role.value());
    }

    // Takes typed text: editable and offering text editing.
    Result<bool> editable(const Ref& o, const Deadline& dl) {
        Result<bool> state = hasState(o, ATSPI_STATE_EDITABLE, dl);
        if (!state || !state.value())
            return state;
        return hasInterface(o, "org.a11y.atspi.EditableText", dl);
    }

    // (so) pairs of a reply's first child, as objects of the application `like`.
    QList<std::shared_ptr<Ref>> refs(GVariant* reply, const Ref& like) {
        QList<std::shared_ptr<Ref>> out;
        GVariant* list = g_variant_get_child_value(reply, 0);
        GVariantIter it;
        g_variant_iter_init(&it, list);
        const gchar* name = nullptr;
        const gchar* path = nullptr;
        while (g_variant_iter_next(&it, "(&s&o)", &name, &path)) {
            if (g_strcmp0(path, kNullPath) != 0)
                out << std::make_shared<Ref>(at(like, name, path));
        }
        g_variant_unref(list);
        return out;
    }

    Result<QList<std::shared_ptr<Ref>>> children(const Ref& o, const Deadline& dl) {
        Result<GVariant*> r = call(o.bus, o.path, kAccessible, "GetChildren", nullptr, "(a(so))", dl);
        if (!r)
            return r.error();
        QList<std::shared_ptr<Ref>> out = refs(r.value(), o);
        g_variant_unref(r.value());
        return out;
    }

    // The bounded walk of AtspiAccessibility: only into objects that are showing, the active
    // window first; the first focused object below root.
    Result<std::shared_ptr<Ref>> walk(const Ref& root, const Deadline& dl) {
        QList<std::shared_ptr<Ref>> stack{std::make_shared<Ref>(root)};
        int seen = 0;
        while (!stack.isEmpty() && seen < kMaxWalk && !dl.over()) {
            const std::shared_ptr<Ref> obj = stack.takeLast();
            const bool isRoot = seen == 0;
            ++seen;
            if (!isRoot && hasState(*obj, ATSPI_STATE_FOCUSED, dl).valueOr(false))
                return obj;
            if (!isRoot && !hasState(*obj, ATSPI_STATE_SHOWING, dl).valueOr(false))
                continue;
            Result<QList<std::shared_ptr<Ref>>> kids = children(*obj, dl);
            if (!kids) {
                if (isRoot)
                    return kids.error();
                continue;
            }
            QList<std::shared_ptr<Ref>> list = kids.value();
            if (list.size() > kMaxWalk)
                list.resize(kMaxWalk);
            QList<std::shared_ptr<Ref>> active;
            for (int i = int(list.size()) - 1; i >= 0; --i) {
                if (isRoot && hasState(*list[i], ATSPI_STATE_ACTIVE, dl).valueOr(false))
                    active.prepend(list[i]);
                else
                    stack << list[i];
            }
            stack << active;
        }
        return std::shared_ptr<Ref>();
    }
};

AtspiReader::AtspiReader(std::stop_token st) : d(std::make_unique<Impl>(std::move(st))) {}
AtspiReader::~AtspiReader() = default;

bool AtspiReader::isEnabled() { return AtspiAccessibility::busEnabled(); }

Result<AxElement> AtspiReader::applicationElement(qint64 pid, double timeout) {
    if (Status other = AtspiRules::otherApplication(pid); !other)
        return other.error();
    const Deadline dl(timeout);
    Ref registry;
    registry.bus = "org.a11y.atspi.Registry";
    registry.path = "/org/a11y/atspi/accessible/root";
    Result<QList<std::shared_ptr<Ref>>> apps = d->children(registry, dl);
    if (!apps)
        return apps.error();
    for (const std::shared_ptr<Ref>& app : apps.value()) {
        if (dl.over())
            break;
        Result<guint32> p = single<guint32>(d->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                    "GetConnectionUnixProcessID",
                                                    g_variant_new("(s)", app->bus.constData()), "(u)", dl),
                                            "(u)");
        if (!p)
            continue;  // gone meanwhile
        if (qint64(p.value()) != pid)
            continue;
        Result<GVariant*> toolkit = d->property(*app, "org.a11y.atspi.Application", "ToolkitName", "s", dl);
        if (!toolkit)
            return failed(QStringLiteral("toolkit: ") + toolkit.error().message);
        app->utf16 = AtspiRules::countsUtf16(g_variant_get_string(toolkit.value(), nullptr));
        g_variant_unref(toolkit.value());
        app->pid = pid;
        return AxElement(app);
    }
    return AtspiRules::notOnBus();
}

Result<AxElement> AtspiReader::focusedElement(const AxElement& application, double timeout) {
    const Ref* app = cast(application);
    if (!app)
        return AxError::make(AxError::invalidElement);
    const Deadline dl(timeout);
    // One request: the application searches its own tree for the focused state.
    GVariantBuilder states;
    g_variant_builder_init(&states, G_VARIANT_TYPE("ai"));
    g_variant_builder_add(&states, "i", gint32(1u << ATSPI_STATE_FOCUSED));
    g_variant_builder_add(&states, "i", gint32(0));
    GVariantBuilder roles;
    g_variant_builder_init(&roles, G_VARIANT_TYPE("ai"));
    for (int i = 0; i < 4; ++i)
        g_variant_builder_add(&roles, "i", gint32(0));
    GVariant* rule = g_variant_new("(aiia{ss}iaiiasib)", &states, gint32(ATSPI_Collection_MATCH_ALL), nullptr,
                                   gint32(ATSPI_Collection_MATCH_NONE), &roles, gint32(ATSPI_Collection_MATCH_NONE), nullptr,
                                   gint32(ATSPI_Collection_MATCH_NONE), gboolean(FALSE));
    Result<GVariant*> r = d->call(app->bus, app->path, "org.a11y.atspi.Collection", "GetMatches",
                                  g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule, guint32(ATSPI_Collection_SORT_ORDER_CANONICAL),
                                                gint32(kFocusMatches), gboolean(TRUE)),
                                  "(a(so))", dl);
    if (r) {
        const QList<std::shared_ptr<Ref>> found = d->refs(r.value(), *app);
        g_variant_unref(r.value());
        if (!found.isEmpty())
            return AxElement(found.last());  // the deepest match is the last in canonical order
    }
    // No Collection, or nothing found by it: an application that does not answer gives the same
    // error to the walk.
    if (dl.over())
        return focusTimeOut();
    Result<std::shared_ptr<Ref>> walked = d->walk(*app, dl);
    if (!walked)
        return failed(QStringLiteral("focused object: ") + walked.error().message);
    if (!walked.value())
        return AtspiRules::noFocus(dl);
    return AxElement(walked.value());
}

Result<QString> AtspiReader::role(const AxElement& element, double timeout) {
    const Ref* el = cast(element);
    if (!el)
        return AxError::make(AxError::invalidElement);
    Result<int> r = d->roleOf(*el, Deadline(timeout));
    if (!r)
        return r.error();
    return AtspiAccessibility::roleName(r.value());
}

Result<bool> AtspiReader::isEditable(const AxElement& element, double timeout) {
    const Ref* el = cast(element);
    if (!el)
        return AxError::make(AxError::invalidElement);
    return d->editable(*el, Deadline(timeout));
}

Result<bool> AtspiReader::hasEditableAncestor(const AxElement& element, double timeout) {
    const Ref* el = cast(element);
    if (!el)
        return AxError::make(AxError::invalidElement);
    const Deadline dl(timeout);
    Ref obj = *el;
    for (int i = 0; i < kMaxAncestors && !dl.over(); ++i) {
        Result<GVariant*> parent = d->property(obj, kAccessible, "Parent", "(so)", dl);
        if (!parent)
            return failed(QStringLiteral("parent: ") + parent.error().message);
        const gchar* name = nullptr;
        const gchar* path = nullptr;
        g_variant_get(parent.value(), "(&s&o)", &name, &path);
        const bool none = g_strcmp0(path, kNullPath) == 0;
        obj = at(obj, name, path);
        g_variant_unref(parent.value());
        if (none || d->roleOf(obj, dl).valueOr(ATSPI_ROLE_INVALID) == ATSPI_ROLE_APPLICATION)
            break;
        if (d->editable(obj, dl).valueOr(false))
            return true;
    }
    return false;
}

Result<AxTextState> AtspiReader::textState(const AxElement& element, double timeout) {
    const Ref* el = cast(element);
    if (!el)
        return AxError::make(AxError::invalidElement);
    const Deadline dl(timeout);
    Result<int> role = d->roleOf(*el, dl);
    if (!role)
        return failed(QStringLiteral("role: ") + role.error().message);
    if (Status readable = AtspiRules::readableText(role.value()); !readable)
        return readable.error();
    Result<bool> text = d->hasInterface(*el, kText, dl);
    if (!text)
        return text.error();
    if (!text.value())
        return AtspiRules::noText();
    const auto intProperty = [&](const char* name) { return single<gint32>(d->property(*el, kText, name, "i", dl), "i"); };
    Result<gint32> count = intProperty("CharacterCount");
    if (!count)
        return count.error();
    Result<GVariant*> got = d->call(el->bus, el->path, kText, "GetText", g_variant_new("(ii)", 0, count.value()), "(s)", dl);
    if (!got)
        return got.error();
    const gchar* s = nullptr;
    g_variant_get(got.value(), "(&s)", &s);
    const QString value = QString::fromUtf8(s);
    g_variant_unref(got.value());
    Result<gint32> caret = intProperty("CaretOffset");
    if (!caret)
        return caret.error();
    int start = caret.value(), end = caret.value();
    Result<gint32> selections = single<gint32>(d->call(el->bus, el->path, kText, "GetNSelections", nullptr, "(i)", dl), "(i)");
    if (!selections)
        return selections.error();
    if (selections.value() > 0) {
        Result<GVariant*> sel = d->call(el->bus, el->path, kText, "GetSelection", g_variant_new("(i)", 0), "(ii)", dl);
        if (!sel)
            return sel.error();
        gint32 from = 0, to = 0;
        g_variant_get(sel.value(), "(ii)", &from, &to);
        g_variant_unref(sel.value());
        if (to > from) {
            start = from;
            end = to;
        }
    }
    return AtspiRules::textState(value, start, end, el->utf16);
}
