#pragma once
// The optional local caption text a transcription request may carry, and the label of why it was
// not sent (written into the dictation's caption-upload log line).
#include <QString>

namespace LocalText {
// The first 1500 characters of text, as UTF-8, in standard base64 (padded, no line breaks).
QString excerpt(const QString& text);
// "（" + label + "）": flag_off → 旗標關, empty → 沒出字, seg_switch_off → 分段不帶, else 其他.
QString kindLabel(const QString& reason);
}
