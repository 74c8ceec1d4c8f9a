/*
 * The first candidate that applies wins, and only the two beside the executable are checked for
 * existence, so a caller can get a path with no folder behind it.
 */
#include "common/ResourceFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString resourceFolder(const QString& name) {
    const QString env = qEnvironmentVariable("SHUOJIAN_RESOURCE_DIR");
    if (!env.isEmpty())
        return env + QLatin1Char('/') + name;
    if (QCoreApplication::instance()) {
        const QString exeDir = QCoreApplication::applicationDirPath();
        for (const QString& rel : {QStringLiteral("/../share/shuojian/"), QStringLiteral("/resources/")}) {
            // With the program in /usr/bin, "l10n" gives /usr/share/shuojian/l10n first.
            const QString dir = QDir::cleanPath(exeDir + rel + name);
            if (QFileInfo(dir).isDir())
                return dir;
        }
    }
#ifdef SHUOJIAN_RESOURCE_DIR
    return QStringLiteral(SHUOJIAN_RESOURCE_DIR "/") + name;
#else
    return {};
#endif
}
