#include "common/QtTranslations.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

QtTranslations::QtTranslations(QString folder, QObject* parent)
    : QObject(parent), folder_(folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : std::move(folder)) {}

QtTranslations::~QtTranslations() { drop(); }

QString QtTranslations::catalogLocale(const QString& language) {
    if (language == QLatin1String("zh"))
        return QStringLiteral("zh_TW");
    if (language == QLatin1String("zh-Hans"))
        return QStringLiteral("zh_CN");
    if (language == QLatin1String("pt"))
        return QStringLiteral("pt_BR");
    return language;
}

void QtTranslations::drop() {
    if (translator_)
        QCoreApplication::removeTranslator(translator_.get());
    translator_.reset();
    file_.clear();
}

bool QtTranslations::use(const QString& language) {
    const QString locale = catalogLocale(language);
    drop();
    if (locale.isEmpty())
        return false;
    // "qt_<locale>" gathers every module's catalog (the base's and Qt Quick's); where it cannot be
    // read whole, the base's own.
    // A catalog of this very locale only: QTranslator would fall back to a shorter name ("qt_zh"
    // for "qt_zh_TW"), another script or country's.
    for (const QString& catalog : {QStringLiteral("qt_"), QStringLiteral("qtbase_")}) {
        const QString path = folder_ + QLatin1Char('/') + catalog + locale + QStringLiteral(".qm");
        auto t = std::make_unique<QTranslator>();
        if (!QFileInfo(path).isFile() || !t->load(path))
            continue;
        file_ = t->filePath();
        translator_ = std::move(t);
        QCoreApplication::installTranslator(translator_.get());
        return true;
    }
    return false;
}
