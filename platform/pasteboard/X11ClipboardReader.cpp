/*
 * Copies what the clipboard's owner offers into one PasteboardItem. read() opens a connection,
 * asks for the TARGETS list, turns its atoms into names, lets chooseTargets() pick and order them,
 * then converts each choice in turn. All conversions arrive through the same property of the same
 * window, so one must end before the next starts. They also share one clock, started before
 * connecting: time spent on one target is gone for the rest.
 */
#include "platform/pasteboard/X11ClipboardReader.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>

#include <xcb/xcb.h>

#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace X11ClipboardReader {

namespace {

// xcb allocates replies with malloc, so they must go back through free(), not delete.
struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Asking for some of these is a command, not a read: DELETE, for one, tells the owner to drop the
// selected data. They must be filtered out before anything is converted.
const QSet<QString> kProtocolTargets = {
    QStringLiteral("TARGETS"),          QStringLiteral("MULTIPLE"),         QStringLiteral("TIMESTAMP"),
    QStringLiteral("SAVE_TARGETS"),     QStringLiteral("DELETE"),           QStringLiteral("INSERT_SELECTION"),
    QStringLiteral("INSERT_PROPERTY"),  QStringLiteral("application/x-qt-image"),
    // Drawables of the owner on the X server: nothing to put back once it is gone. (Qt answers
    // PIXMAP and BITMAP with the image as an uncompressed PPM, 11 MB for 2560x1440.)
    QStringLiteral("PIXMAP"),           QStringLiteral("BITMAP"),           QStringLiteral("DRAWABLE"),
    QStringLiteral("COLORMAP"),
};
// Spellings of plain text, best first; only one is read.
const QStringList kTextTargets = {
    QStringLiteral("UTF8_STRING"), QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("text/plain;charset=UTF-8"),
    QStringLiteral("text/plain"),  QStringLiteral("STRING"),                   QStringLiteral("TEXT"),
    QStringLiteral("COMPOUND_TEXT"),
};

// One client of the X server with a tiny window that is never mapped; it exists to receive the
// owner's answers as a property and the events about it. Check ok() before any other call.
class Connection {
public:
    // On failure ok_ stays false and the atoms stay 0. xcb_connect() reports errors through the
    // connection object rather than a null pointer, so the destructor still has to disconnect it.
    Connection() {
        c_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c_))
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        win_ = xcb_generate_id(c_);
        // Without property events on this window, convert() would never learn that the next piece
        // of an incremental transfer has arrived.
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, win_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_EVENT_MASK, &mask);
        const QList<xcb_atom_t> a = atoms({"CLIPBOARD", "TARGETS", "INCR", "SHUOJIAN_CLIPBOARD_COPY"});
        clipboard_ = a[0];
        targets_ = a[1];
        incr_ = a[2];
        prop_ = a[3];
        ok_ = true;
    }
    ~Connection() {
        if (ok_)
            xcb_destroy_window(c_, win_);
        xcb_disconnect(c_);
    }
    bool ok() const { return ok_; }

    xcb_atom_t atom(const QString& name) {
        const QByteArray n = name.toLatin1();
        Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(n.size()), n.constData()), nullptr));
        return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    // Several names and atoms in one round trip each: all requests go out before the first reply
    // is awaited.
    QList<xcb_atom_t> atoms(const QList<QByteArray>& names) {
        QList<xcb_intern_atom_cookie_t> cookies;
        for (const QByteArray& n : names)
            cookies << xcb_intern_atom(c_, 0, uint16_t(n.size()), n.constData());
        QList<xcb_atom_t> out;
        // A failed reply still adds an entry, so results keep the positions of the names; the
        // constructor picks its atoms by index.
        for (const auto& cookie : cookies) {
            Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c_, cookie, nullptr));
            out << (r ? r->atom : xcb_atom_t(XCB_ATOM_NONE));
        }
        return out;
    }
    // An atom whose name can't be fetched gives an empty string, not a gap: read() pairs
    // offered[i] with atoms[i], and chooseTargets() skips empty names.
    QStringList names(const QList<xcb_atom_t>& atoms) {
        QList<xcb_get_atom_name_cookie_t> cookies;
        for (xcb_atom_t a : atoms)
            cookies << xcb_get_atom_name(c_, a);
        QStringList out;
        for (const auto& cookie : cookies) {
            Reply<xcb_get_atom_name_reply_t> r(xcb_get_atom_name_reply(c_, cookie, nullptr));
            out << (r ? QString::fromLatin1(xcb_get_atom_name_name(r.get()), xcb_get_atom_name_name_length(r.get()))
                      : QString());
        }
        return out;
    }
    bool hasOwner() {
        Reply<xcb_get_selection_owner_reply_t> r(
            xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, clipboard_), nullptr));
        return r && r->owner != XCB_NONE;
    }

    // The data of one target; none when the owner refuses it or the time is up.
    std::optional<QByteArray> convert(xcb_atom_t target, xcb_atom_t* type, const QElapsedTimer& t, qint64 limitMs,
                                      std::stop_token st) {
        // Clears what an earlier conversion may have left, so the value read below is this
        // answer's.
        xcb_delete_property(c_, win_, prop_);
        xcb_convert_selection(c_, win_, clipboard_, target, prop_, XCB_CURRENT_TIME);
        xcb_flush(c_);
        bool refused = false;
        const bool notified = waitFor(t, limitMs, st, [&](xcb_generic_event_t* e) {
            // The top bit marks events sent by another client, as the owner's answer is; masking
            // it off leaves the plain event type.
            if ((e->response_type & 0x7f) != XCB_SELECTION_NOTIFY)
                return false;
            auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(e);
            if (n->requestor != win_ || n->selection != clipboard_)
                return false;
            // An owner that can't supply the target answers with no property. That is a refusal,
            // not a timeout, so gaveUp_ stays unset.
            refused = n->property == XCB_NONE;
            return true;
        });
        if (!notified || refused)
            return std::nullopt;
        QByteArray data;
        xcb_atom_t got = XCB_ATOM_NONE;
        if (!readProperty(&data, &got, true))
            return std::nullopt;
        // With type INCR the property holds only a size hint, which is thrown away. Deleting it,
        // which readProperty() has just done, is the signal for the owner to send the first piece.
        if (got != incr_) {
            *type = got;
            return data;
        }
        // Incremental: every new value of the property is the next piece; an empty one ends it.
        data.clear();
        for (;;) {
            const bool more = waitFor(t, limitMs, st, [&](xcb_generic_event_t* e) {
                if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                    return false;
                auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
                // Our own deletions raise property events too. Without the test for a new value,
                // one of them would lead to reading an absent property, whose empty result would
                // pass for the end of the data.
                return p->window == win_ && p->atom == prop_ && p->state == XCB_PROPERTY_NEW_VALUE;
            });
            if (!more)
                return std::nullopt;
            QByteArray piece;
            if (!readProperty(&piece, type, true))
                return std::nullopt;
            if (piece.isEmpty())
                return data;
            data += piece;
        }
    }

    // Splits the raw TARGETS value into 4-byte atoms, copied with memcpy because the buffer need
    // not be aligned. A trailing fragment is ignored: 10 bytes give two atoms.
    QList<xcb_atom_t> atomsOf(const QByteArray& data) {
        QList<xcb_atom_t> out;
        for (qsizetype i = 0; i + 4 <= data.size(); i += 4) {
            xcb_atom_t a;
            memcpy(&a, data.constData() + i, 4);
            out << a;
        }
        return out;
    }

    xcb_atom_t targetsAtom() const { return targets_; }
    // The time limit, the stop token or a lost connection ended a wait or a read.
    bool gaveUp() const { return gaveUp_; }

private:
    // Appends the whole property to `out`, fetching up to 4 MiB (1 << 20 units of 4 bytes) per
    // request. Data of 5 MiB takes two: the second starts at offset 1048576 and leaves bytes_after
    // at 0. An absent property reads as empty and still returns true.
    bool readProperty(QByteArray* out, xcb_atom_t* type, bool remove) {
        uint32_t offset = 0;  // in 32-bit units
        for (;;) {
            Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
                c_, xcb_get_property(c_, 0, win_, prop_, XCB_GET_PROPERTY_TYPE_ANY, offset, 1u << 20), nullptr));
            if (!r) {
                gaveUp_ = true;
                return false;
            }
            *type = r->type;
            const int len = xcb_get_property_value_length(r.get());
            out->append(static_cast<const char*>(xcb_get_property_value(r.get())), len);
            // While bytes remain, the server has filled the request, so len is a multiple of 4 and
            // the division loses nothing.
            offset += uint32_t(len / 4);
            if (r->bytes_after == 0)
                break;
        }
        if (remove) {
            xcb_delete_property(c_, win_, prop_);  // also tells an incremental sender to go on
            xcb_flush(c_);
        }
        return true;
    }

    // Runs until `pred` accepts an event; those it rejects are freed and lost, so a caller must
    // not expect to see them later. `pred` may look at the event only during the call.
    template <class Pred>
    bool waitFor(const QElapsedTimer& t, qint64 limitMs, std::stop_token st, Pred pred) {
        for (;;) {
            // Drains xcb's own queue before sleeping: events read in along with an earlier reply
            // no longer make the socket readable, and poll() alone would miss them.
            while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
                const bool hit = pred(e);
                free(e);
                if (hit)
                    return true;
            }
            const qint64 left = limitMs - t.elapsed();
            if (xcb_connection_has_error(c_) || st.stop_requested() || left <= 0) {
                gaveUp_ = true;
                return false;
            }
            pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&p, 1, int(std::min<qint64>(left, 20)));  // short steps: the stop token is looked at too
        }
    }

    xcb_connection_t* c_ = nullptr;
    xcb_window_t win_ = 0;
    xcb_atom_t clipboard_ = 0, targets_ = 0, incr_ = 0, prop_ = 0;
    // Set last in the constructor; the window is destroyed only if this is true.
    bool ok_ = false;
    // Never reset, so a single expired wait marks the whole copy as cut even if other targets
    // succeeded.
    bool gaveUp_ = false;
};

bool isImage(const QString& t) { return t.startsWith(QLatin1String("image/")); }

}  // namespace

// For TARGETS, text/html, image/jpeg, STRING, image/png, UTF8_STRING the result is UTF8_STRING
// kept as text/plain, then text/html, then image/png.
QList<Choice> chooseTargets(const QStringList& offered) {
    QList<Choice> out;
    // Walks our preference order, not the owner's, so the best spelling wins wherever it stands in
    // the list.
    for (const QString& t : kTextTargets) {
        if (offered.contains(t)) {
            out << Choice{t, QStringLiteral("text/plain")};
            break;
        }
    }
    QString image;
    if (offered.contains(QStringLiteral("image/png")))
        image = QStringLiteral("image/png");
    QSet<QString> seen;
    for (const QString& t : offered) {
        if (t.isEmpty() || kProtocolTargets.contains(t) || kTextTargets.contains(t) || seen.contains(t))
            continue;
        seen.insert(t);
        if (isImage(t)) {
            // Already set when PNG is offered; otherwise the first image type fills it and later
            // ones are passed over.
            if (image.isEmpty())
                image = t;
            continue;
        }
        out << Choice{t, t};
    }
    // Added last, so a limit that runs out during an image doesn't cost the text and other formats
    // read before it.
    if (!image.isEmpty())
        out << Choice{image, image};
    return out;
}

PasteboardCopy read(double limit, std::stop_token st) {
    PasteboardCopy copy;
    QElapsedTimer t;
    t.start();
    const qint64 limitMs = qint64(limit * 1000);
    Connection c;
    if (!c.ok() || !c.hasOwner()) {
        copy.cut = !c.ok();  // no display; else nobody owns the clipboard: it is empty
        copy.seconds = t.nsecsElapsed() / 1e9;
        return copy;
    }
    xcb_atom_t type = 0;
    // An owner may refuse the list and still give text, hence the fallback below. After a timeout
    // the fallback fails as well, leaving UTF8_STRING in `skipped` and `cut` set.
    const std::optional<QByteArray> list = c.convert(c.targetsAtom(), &type, t, limitMs, st);
    QStringList offered;
    QHash<QString, xcb_atom_t> atomOf;
    if (list) {
        const QList<xcb_atom_t> atoms = c.atomsOf(*list);
        offered = c.names(atoms);
        for (qsizetype i = 0; i < atoms.size(); ++i)
            atomOf.insert(offered[i], atoms[i]);
    } else {
        offered << QStringLiteral("UTF8_STRING");  // an owner without a list: ask for text
    }
    PasteboardItem item;
    for (const Choice& ch : chooseTargets(offered)) {
        const xcb_atom_t target = atomOf.value(ch.read, XCB_ATOM_NONE);
        // The fallback name has no entry in atomOf, so its atom is looked up here.
        std::optional<QByteArray> data = c.convert(target ? target : c.atom(ch.read), &type, t, limitMs, st);
        if (!data) {
            copy.skipped << ch.read;
            continue;
        }
        if (ch.read == QLatin1String("STRING"))  // Latin-1 by definition
            data = QString::fromLatin1(*data).toUtf8();
        // Counted after the conversion to UTF-8: a Latin-1 "é" arrives as one byte and counts as
        // two.
        copy.bytes += data->size();
        item.append({ch.type, *data});
    }
    if (!item.isEmpty())
        copy.items << item;
    copy.cut = c.gaveUp();
    copy.seconds = t.nsecsElapsed() / 1e9;
    return copy;
}

}  // namespace X11ClipboardReader
