/*
 * Keeps the dismissed announcement ids as one text value in Defaults, where add reads the whole
 * list through load, changes it and writes it back.
 */
#include "service/AnnounceReadIds.h"

#include "platform/foundation/Defaults.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace AnnounceReadIds {

QStringList load(const Defaults& defaults) {
    const std::optional<QString> text = defaults.getString(kKey);
    if (!text)
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8());
    if (!doc.isArray())
        return {};
    QStringList ids;
    for (const QJsonValue& v : doc.array())
        if (v.isString())
            ids << v.toString();
    return ids;
}

void add(Defaults& defaults, const QString& id) {
    QStringList ids = load(defaults);
    if (ids.contains(id))
        return;
    ids << id;
    // With 200 ids stored, a new one makes 201, so the first and oldest goes.
    while (ids.size() > kMax)
        ids.removeFirst();
    defaults.set(kKey, QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact)));
}

}  // namespace AnnounceReadIds
