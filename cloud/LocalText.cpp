/*
 * Cuts caption text to a length and encodes it for a request, and turns a reason code into a
 * bracketed label; neither function keeps state.
 */
#include "cloud/LocalText.h"

#include <QByteArray>
#include "platform/foundation/Text.h"

namespace LocalText {

// The limit applies before encoding, so the base64 itself is never cut.
QString excerpt(const QString& text)
{
    // Characters are user-perceived ones, never split.
    return QString::fromLatin1(Text::leftCharacters(text, 1500).toUtf8().toBase64());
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
