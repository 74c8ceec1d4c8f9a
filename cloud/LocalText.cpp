#include "cloud/LocalText.h"

#include <QByteArray>
#include <QTextBoundaryFinder>

namespace LocalText {

QString excerpt(const QString& text)
{
    // Characters are user-perceived ones: a surrogate pair or a letter with its combining marks
    // counts once and is never split.
    constexpr int kMax = 1500;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype units = text.size();
    int count = 0;
    while (finder.toNextBoundary() >= 0) {
        if (++count == kMax) {
            units = finder.position();
            break;
        }
    }
    return QString::fromLatin1(text.left(units).toUtf8().toBase64());
}

QString kindLabel(const QString& reason)
{
    QString label;
    if (reason == QLatin1String("flag_off"))
        label = QStringLiteral("旗標關");
    else if (reason == QLatin1String("empty"))
        label = QStringLiteral("沒出字");
    else if (reason == QLatin1String("seg_switch_off"))
        label = QStringLiteral("分段不帶");
    else
        label = QStringLiteral("其他");
    return QStringLiteral("（") + label + QStringLiteral("）");
}

}
