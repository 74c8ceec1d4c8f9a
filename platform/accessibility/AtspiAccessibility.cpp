// glib and libatspi first: gio names members like Qt's keyword macros.
#include <atspi/atspi.h>
#include <gio/gio.h>

#include "platform/accessibility/AtspiAccessibility.h"

#include "platform/accessibility/AtspiReader.h"
#include "platform/accessibility/AtspiRules.h"

#include <QHash>

#include <functional>

#include <unistd.h>

using AtspiRules::countsUtf16;
using AtspiRules::failure;
using AtspiRules::focusTimeOut;
using AtspiRules::kFocusMatches;
using AtspiRules::kMaxAncestors;
using AtspiRules::kMaxWalk;
using AtspiRules::noText;
using AtspiRules::notOnBus;
using AtspiRules::otherApplication;
using AtspiRules::readableText;

namespace {

struct BusObject : AxObject {
    AtspiAccessible* obj;  // owned reference
    bool utf16;            // the toolkit counts offsets and lengths in UTF-16 units (Qt)
    qint64 pid;
    BusObject(AtspiAccessible* o, bool u, qint64 p) : obj(o), utf16(u), pid(p) {}
    ~BusObject() override {
        if (obj)
            g_object_unref(obj);
    }
};

const BusObject* cast(const AxElement& e) { return dynamic_cast<const BusObject*>(e.get()); }

// The failure of a call, its error taken.
Error takeError(GError*& err, const char* what) {
    const Error out = failure(QString::fromLatin1(what), err ? err->message : nullptr);
    g_clear_error(&err);
    return out;
}

// libatspi has one time-out for every call; each call of ours sets what is left of its own.
class Deadline : public AtspiRules::Deadline {
public:
    using AtspiRules::Deadline::Deadline;
    void arm() const { atspi_set_timeout(left(), left()); }
};

bool hasEditableText(AtspiAccessible* obj) {
    AtspiEditableText* iface = atspi_accessible_get_editable_text_iface(obj);
    if (!iface)
        return false;
    g_object_unref(iface);
    return true;
}

bool hasState(AtspiAccessible* obj, AtspiStateType state) {
    // Asked afresh: nothing keeps cached states current here.
    atspi_accessible_clear_cache(obj);
    AtspiStateSet* set = atspi_accessible_get_state_set(obj);
    if (!set)
        return false;
    const bool yes = atspi_state_set_contains(set, state);
    g_object_unref(set);
    return yes;
}

// Takes typed text: editable and offering text editing.
bool editable(AtspiAccessible* obj) { return hasState(obj, ATSPI_STATE_EDITABLE) && hasEditableText(obj); }

Result<AtspiRole> roleOf(AtspiAccessible* obj, const Deadline& dl) {
    GError* err = nullptr;
    dl.arm();
    const AtspiRole r = atspi_accessible_get_role(obj, &err);
    if (err)
        return takeError(err, "role");
    return r;
}

QString fromCamel(const char* name) {
    // "push button" -> "PushButton"
    QString out;
    bool up = true;
    for (const char* p = name; p && *p; ++p) {
        if (*p == ' ' || *p == '-' || *p == '_') {
            up = true;
            continue;
        }
        out += up ? QChar::fromLatin1(*p).toUpper() : QChar::fromLatin1(*p);
        up = false;
    }
    return out;
}

}  // namespace

struct AtspiAccessibility::Impl {
    bool started = false;

    // No event listeners: libatspi dispatches incoming signals while it waits for a reply, and a
    // listener's own calls from inside that dispatch deadlock the connection.
    void start() {
        if (started)
            return;
        started = true;
        atspi_init();
    }

    AxElement wrap(AtspiAccessible* obj, const BusObject& like) {
        return std::make_shared<BusObject>(obj, like.utf16, like.pid);
    }

    // A bounded walk for the focused object below root: only into objects that are showing, the
    // active window first.
    AtspiAccessible* walk(AtspiAccessible* root, const Deadline& dl, GError** error) {
        QList<AtspiAccessible*> stack{ATSPI_ACCESSIBLE(g_object_ref(root))};
        AtspiAccessible* found = nullptr;
        int seen = 0;
        while (!stack.isEmpty() && !found && seen < kMaxWalk && !dl.over()) {
            AtspiAccessible* obj = stack.takeLast();
            ++seen;
            dl.arm();
            if (obj != root && hasState(obj, ATSPI_STATE_FOCUSED)) {
                found = obj;
                break;
            }
            if (obj == root || hasState(obj, ATSPI_STATE_SHOWING)) {
                GError* err = nullptr;
                const int n = atspi_accessible_get_child_count(obj, &err);
                if (err) {
                    if (obj == root) {
                        *error = err;
                        g_object_unref(obj);
                        break;
                    }
                    g_clear_error(&err);
                }
                QList<AtspiAccessible*> children;
                for (int i = 0; i < std::min(n, kMaxWalk) && !dl.over(); ++i) {
                    dl.arm();
                    AtspiAccessible* child = atspi_accessible_get_child_at_index(obj, i, &err);
                    if (err) {
                        g_clear_error(&err);
                        continue;
                    }
                    if (child)
                        children << child;
                }
                // Pushed in reverse so the first child is looked at first; the active window last
                // on the stack, so first.
                for (int i = children.size() - 1; i >= 0; --i)
                    if (!(obj == root && hasState(children[i], ATSPI_STATE_ACTIVE)))
                        stack << children[i];
                for (AtspiAccessible* c : children)
                    if (obj == root && hasState(c, ATSPI_STATE_ACTIVE))
                        stack << c;
            }
            g_object_unref(obj);
        }
        for (AtspiAccessible* o : stack)
            g_object_unref(o);
        return found;
    }
};

AtspiAccessibility::AtspiAccessibility() : d(std::make_unique<Impl>()) {}
AtspiAccessibility::~AtspiAccessibility() = default;

bool AtspiAccessibility::isEnabled() { return busEnabled(); }

std::unique_ptr<AxReader> AtspiAccessibility::reader(std::stop_token st) { return std::make_unique<AtspiReader>(std::move(st)); }

bool AtspiAccessibility::busEnabled() {
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
        g_clear_error(&err);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 500,
        nullptr, &err);
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&err);
        return false;
    }
    GVariant* v = nullptr;
    g_variant_get(reply, "(v)", &v);
    const bool on = v && g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(v);
    if (v)
        g_variant_unref(v);
    g_variant_unref(reply);
    return on;
}

namespace {

constexpr int kMaxTopLevels = 32;  // windows of one application looked at, at most

// Calls `each` with every application on the bus but this process and its pid, until it returns
// true or the time is up; the application is released afterwards. Errors of single applications
// are skipped; an error only when the bus's list cannot be read.
Status forEachApplication(const Deadline& dl, const std::function<bool(AtspiAccessible*, qint64)>& each) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop)
        return AxError::make(AxError::cannotComplete, QStringLiteral("no desktop"));
    GError* err = nullptr;
    dl.arm();
    const int n = atspi_accessible_get_child_count(desktop, &err);
    if (err) {
        g_object_unref(desktop);
        return takeError(err, "desktop");
    }
    bool stop = false;
    for (int i = 0; i < n && !stop && !dl.over(); ++i) {
        dl.arm();
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &err);
        if (err || !app) {
            g_clear_error(&err);
            continue;
        }
        const qint64 pid = atspi_accessible_get_process_id(app, &err);
        g_clear_error(&err);
        if (pid > 0 && pid != qint64(::getpid()))
            stop = each(app, pid);
        g_object_unref(app);
    }
    g_object_unref(desktop);
    return Status::success();
}

// The application's first top-level window with the state, or any first window when state is
// ATSPI_STATE_INVALID; an owned reference or null.
AtspiAccessible* topLevel(AtspiAccessible* app, AtspiStateType state, const Deadline& dl) {
    GError* err = nullptr;
    dl.arm();
    const int n = std::min(atspi_accessible_get_child_count(app, &err), kMaxTopLevels);
    if (err) {
        g_clear_error(&err);
        return nullptr;
    }
    for (int j = 0; j < n && !dl.over(); ++j) {
        dl.arm();
        AtspiAccessible* window = atspi_accessible_get_child_at_index(app, j, &err);
        if (err || !window) {
            g_clear_error(&err);
            continue;
        }
        if (state == ATSPI_STATE_INVALID || hasState(window, state))
            return window;
        g_object_unref(window);
    }
    return nullptr;
}

}  // namespace

Result<AxElement> AtspiAccessibility::applicationElement(qint64 pid, double timeout) {
    if (Status other = otherApplication(pid); !other)
        return other.error();
    d->start();
    const Deadline dl(timeout);
    AtspiAccessible* app = nullptr;
    const Status s = forEachApplication(dl, [&](AtspiAccessible* a, qint64 p) {
        if (p == pid)
            app = ATSPI_ACCESSIBLE(g_object_ref(a));
        return app != nullptr;
    });
    if (!app && !s)
        return s.error();
    if (!app)
        return notOnBus();
    GError* err = nullptr;
    dl.arm();
    gchar* toolkit = atspi_accessible_get_toolkit_name(app, &err);
    const bool qt = countsUtf16(toolkit);
    g_free(toolkit);
    if (err) {
        g_object_unref(app);
        return takeError(err, "toolkit");
    }
    return AxElement(std::make_shared<BusObject>(app, qt, pid));
}

Result<AxApplication> AtspiAccessibility::activeApplication(double timeout) {
    d->start();
    const Deadline dl(timeout);
    AxApplication found;
    const Status s = forEachApplication(dl, [&](AtspiAccessible* app, qint64 pid) {
        AtspiAccessible* window = topLevel(app, ATSPI_STATE_ACTIVE, dl);
        if (!window)
            return false;
        g_object_unref(window);
        found.pid = pid;
        gchar* name = atspi_accessible_get_name(app, nullptr);
        found.name = QString::fromUtf8(name);
        g_free(name);
        return true;
    });
    if (!found.pid && !s)
        return s.error();
    return found;
}

Status AtspiAccessibility::raiseApplication(qint64 pid, double timeout) {
    d->start();
    const Deadline dl(timeout);
    Status out = notOnBus();
    const Status s = forEachApplication(dl, [&](AtspiAccessible* app, qint64 p) {
        if (p != pid)
            return false;
        AtspiAccessible* window = topLevel(app, ATSPI_STATE_INVALID, dl);
        if (!window) {
            out = AxError::make(AxError::cannotComplete, QStringLiteral("no window"));
            return true;
        }
        GError* err = nullptr;
        AtspiComponent* component = atspi_accessible_get_component_iface(window);
        dl.arm();
        const bool asked = component && atspi_component_grab_focus(component, &err);
        out = asked ? Status::success() : Status(takeError(err, "grab focus"));
        if (component)
            g_object_unref(component);
        g_object_unref(window);
        return true;
    });
    if (!s)
        return s.error();
    return out;
}

Result<AxElement> AtspiAccessibility::focusedElement(const AxElement& application, double timeout) {
    const BusObject* app = cast(application);
    if (!app)
        return AxError::make(AxError::invalidElement);
    const Deadline dl(timeout);

    GError* err = nullptr;
    // One request: the application searches its own tree.
    dl.arm();
    if (AtspiCollection* coll = atspi_accessible_get_collection_iface(app->obj)) {
        AtspiStateSet* states = atspi_state_set_new(nullptr);
        atspi_state_set_add(states, ATSPI_STATE_FOCUSED);
        AtspiMatchRule* rule = atspi_match_rule_new(states, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE,
                                                    nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
                                                    ATSPI_Collection_MATCH_NONE, FALSE);
        GArray* matches = atspi_collection_get_matches(coll, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, kFocusMatches, TRUE,
                                                        &err);
        g_object_unref(rule);
        g_object_unref(states);
        g_object_unref(coll);
        if (matches) {
            AtspiAccessible* found = nullptr;
            // The deepest match is the last in canonical order.
            for (guint i = 0; i < matches->len; ++i) {
                AtspiAccessible* a = g_array_index(matches, AtspiAccessible*, i);
                if (found)
                    g_object_unref(found);
                found = a;
            }
            g_array_free(matches, TRUE);
            if (found)
                return d->wrap(found, *app);
        }
        if (err) {
            // An application that does not answer gives the same error to the walk below.
            g_clear_error(&err);
        }
    }
    if (dl.over())
        return focusTimeOut();

    AtspiAccessible* found = d->walk(app->obj, dl, &err);
    if (err)
        return takeError(err, "focused object");
    if (!found)
        return AtspiRules::noFocus(dl);
    return d->wrap(found, *app);
}

QString AtspiAccessibility::roleName(int r) {
    switch (AtspiRole(r)) {
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_SPIN_BUTTON:
        return QStringLiteral("AXTextField");
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_TERMINAL:
        return QStringLiteral("AXTextArea");
    case ATSPI_ROLE_COMBO_BOX:
        return QStringLiteral("AXComboBox");
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
        return QStringLiteral("AXButton");
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
        return QStringLiteral("AXStaticText");
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
        return QStringLiteral("AXWindow");
    case ATSPI_ROLE_INVALID:
        return {};
    default:
        break;
    }
    gchar* name = atspi_role_get_name(AtspiRole(r));
    const QString out = QStringLiteral("AX") + fromCamel(name);
    g_free(name);
    return out;
}

Result<QString> AtspiAccessibility::role(const AxElement& element, double timeout) {
    const BusObject* el = cast(element);
    if (!el)
        return AxError::make(AxError::invalidElement);
    Result<AtspiRole> r = roleOf(el->obj, Deadline(timeout));
    if (!r)
        return r.error();
    return roleName(r.value());
}

Result<bool> AtspiAccessibility::isEditable(const AxElement& element, double timeout) {
    const BusObject* el = cast(element);
    if (!el)
        return AxError::make(AxError::invalidElement);
    Deadline(timeout).arm();
    return editable(el->obj);
}

Result<bool> AtspiAccessibility::hasEditableAncestor(const AxElement& element, double timeout) {
    const BusObject* el = cast(element);
    if (!el)
        return AxError::make(AxError::invalidElement);
    const Deadline dl(timeout);
    AtspiAccessible* obj = ATSPI_ACCESSIBLE(g_object_ref(el->obj));
    bool yes = false;
    for (int i = 0; i < kMaxAncestors && obj && !yes && !dl.over(); ++i) {
        GError* err = nullptr;
        dl.arm();
        AtspiAccessible* parent = atspi_accessible_get_parent(obj, &err);
        g_object_unref(obj);
        obj = parent;
        if (err) {
            g_object_unref(obj);
            return takeError(err, "parent");
        }
        if (!obj || atspi_accessible_get_role(obj, nullptr) == ATSPI_ROLE_APPLICATION)
            break;
        yes = editable(obj);
    }
    if (obj)
        g_object_unref(obj);
    return yes;
}

namespace {

struct NativeText {
    QString value;
    int start = 0, end = 0;  // native offsets
};

Result<NativeText> readNative(AtspiAccessible* obj, const Deadline& dl) {
    AtspiText* text = atspi_accessible_get_text_iface(obj);
    if (!text)
        return noText();
    GError* err = nullptr;
    NativeText out;
    dl.arm();
    const int count = atspi_text_get_character_count(text, &err);
    if (!err) {
        dl.arm();
        gchar* s = atspi_text_get_text(text, 0, count, &err);
        out.value = QString::fromUtf8(s);
        g_free(s);
    }
    int caret = 0;
    if (!err) {
        dl.arm();
        caret = atspi_text_get_caret_offset(text, &err);
    }
    int n = 0;
    if (!err) {
        dl.arm();
        n = atspi_text_get_n_selections(text, &err);
    }
    out.start = out.end = caret;
    if (!err && n > 0) {
        dl.arm();
        AtspiRange* range = atspi_text_get_selection(text, 0, &err);
        if (range && range->end_offset > range->start_offset) {
            out.start = range->start_offset;
            out.end = range->end_offset;
        }
        g_free(range);
    }
    g_object_unref(text);
    if (err)
        return takeError(err, "text");
    return out;
}

}  // namespace

Result<AxTextState> AtspiAccessibility::textState(const AxElement& element, double timeout) {
    const BusObject* el = cast(element);
    if (!el)
        return AxError::make(AxError::invalidElement);
    const Deadline dl(timeout);
    Result<AtspiRole> r = roleOf(el->obj, dl);
    if (!r)
        return r.error();
    if (Status readable = readableText(r.value()); !readable)
        return readable.error();
    Result<NativeText> native = readNative(el->obj, dl);
    if (!native)
        return native.error();
    const NativeText& t = native.value();
    return AtspiRules::textState(t.value, t.start, t.end, el->utf16);
}

Status AtspiAccessibility::replaceSelection(const AxElement& element, const QString& text, double timeout) {
    const BusObject* el = cast(element);
    if (!el)
        return AxError::make(AxError::invalidElement);
    const Deadline dl(timeout);
    AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(el->obj);
    if (!editable)
        return AxError::make(AxError::notImplemented, QStringLiteral("not editable"));
    Result<NativeText> native = readNative(el->obj, dl);
    if (!native) {
        g_object_unref(editable);
        return native.error();
    }
    GError* err = nullptr;
    const NativeText& t = native.value();
    if (t.end > t.start) {
        dl.arm();
        atspi_editable_text_delete_text(editable, t.start, t.end, &err);
    }
    if (!err) {
        const QByteArray utf8 = text.toUtf8();
        const int length = el->utf16 ? int(text.size()) : int(utf8.size());
        dl.arm();
        atspi_editable_text_insert_text(editable, t.start, utf8.constData(), length, &err);
    }
    g_object_unref(editable);
    if (err)
        return takeError(err, "insert");
    return Status::success();
}
