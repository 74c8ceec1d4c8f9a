// libsecret first: gio declares members named like Qt's keyword macros.
#include <libsecret/secret.h>

#include "platform/keychain/Keychain.h"

#include "platform/foundation/AppInfo.h"


namespace Keychain {

namespace {

// Both statics are built once, at the first call, and live until the program ends. The name bytes
// need a static of their own because the schema keeps only a pointer into them. The zeroed struct
// leaves an empty attribute after "account", which ends the list.
const SecretSchema* schema() {
    static const QByteArray name = AppInfo::bundleId().toUtf8() + ".Password";
    static const SecretSchema s = [] {
        SecretSchema v{};
        v.name = name.constData();
        // With no flags the schema name takes part in matching, so items stored under another
        // schema are not found.
        v.flags = SECRET_SCHEMA_NONE;
        v.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        v.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return v;
    }();
    return &s;
}

// Takes ownership of a non-null error and frees it. Cancellation is tested before the general
// G_IO_ERROR case, which would otherwise turn it into notAvailable.
Error errorOf(GError* error) {
    int status = Status::internalError;
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        status = Status::interactionNotAllowed;
    else if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED)
        status = Status::userCanceled;
    else if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR)
        status = Status::notAvailable;  // no session bus, or no secret service on it
    g_error_free(error);
    // Qualified because the parameter hides the function of the same name.
    return Keychain::error(status);
}

}  // namespace

Result<QByteArray> SecretStore::read(const QString& service, const QString& account) {
    const QByteArray svc = service.toUtf8();
    const QByteArray acc = account.toUtf8();
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", svc.constData(),
                                                            "account", acc.constData(), nullptr);
    // A failed lookup also gives a null value, so the error is tested before null is read as "no
    // such item".
    if (error)
        return errorOf(error);
    if (!value)
        return Keychain::error(Status::itemNotFound);
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // Copies by length, so zero bytes inside the secret survive. The copy must come before the
    // unref, which may free the bytes.
    QByteArray data(bytes, qsizetype(length));
    secret_value_unref(value);
    return data;
}

::Status SecretStore::add(const QString& service, const QString& account, const QByteArray& data) {
    // Adding never replaces: an item that is already there stays as it is.
    const Result<QByteArray> existing = read(service, account);
    if (existing)
        return Keychain::error(Status::duplicateItem);
    // Only a definite itemNotFound lets the store go ahead; a locked or unreachable service is
    // reported, not mistaken for a missing item.
    if (existing.error().code != Status::itemNotFound)
        return existing.error();
    const QByteArray svc = service.toUtf8();
    const QByteArray acc = account.toUtf8();
    // A display name only, such as "mail (ann)" for service "mail" and account "ann"; lookups go
    // by the attributes.
    const QByteArray label = svc + " (" + acc + ")";
    SecretValue* value = secret_value_new(data.constData(), gssize(data.size()), "application/octet-stream");
    GError* error = nullptr;
    const gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(),
                                                          value, nullptr, &error, "service", svc.constData(),
                                                          "account", acc.constData(), nullptr);
    // Released before the checks below, so each return path drops the reference.
    secret_value_unref(value);
    if (error)
        return errorOf(error);
    if (!ok)
        return Keychain::error(Status::internalError);
    return {};
}

::Status SecretStore::remove(const QString& service, const QString& account) {
    const QByteArray svc = service.toUtf8();
    const QByteArray acc = account.toUtf8();
    GError* error = nullptr;
    const gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", svc.constData(),
                                                        "account", acc.constData(), nullptr);
    if (error)
        return errorOf(error);
    // False without an error means nothing matched.
    if (!removed)
        return Keychain::error(Status::itemNotFound);
    return {};
}

}  // namespace Keychain
