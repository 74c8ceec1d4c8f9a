// libatspi for its constants only: nothing here calls it.
#include <atspi/atspi.h>

#include "platform/accessibility/AtspiRules.h"

#include <QByteArray>

#include <unistd.h>

namespace AtspiRules {

namespace {

// QString offset of a code-point offset into value.
int utf16Offset(const QString& value, int codePoints) {
    // Steps one code point at a time, a surrogate pair moving i by two: for "a", an emoji and "b",
    // code point 2 lies at offset 3. A count past the end stops at value.size().
    int i = 0;
    for (int n = 0; n < codePoints && i < value.size(); ++n)
        i += (value.at(i).isHighSurrogate() && i + 1 < value.size() && value.at(i + 1).isLowSurrogate()) ? 2 : 1;
    return i;
}

}  // namespace

Error failure(const QString& what, const char* detail) {
    QString message = what;
    if (detail)
        message += QStringLiteral(": ") + QString::fromUtf8(detail);
    return AxError::make(AxError::cannotComplete, message);
}

Error notOnBus() {
    return AxError::make(AxError::cannotComplete, QStringLiteral("the application is not on the accessibility bus"));
}

Error focusTimeOut() { return AxError::make(AxError::cannotComplete, QStringLiteral("focused object: time-out")); }

Error noText() { return AxError::make(AxError::attributeUnsupported, QStringLiteral("no text")); }

Result<AxElement> noFocus(const Deadline& dl) {
    // The deadline alone tells a search that was cut short from one that found nothing, so it must
    // be the one the search ran under.
    if (dl.over())
        return focusTimeOut();
    return AxElement();
}

Status otherApplication(qint64 pid) {
    if (pid <= 0 || pid == qint64(::getpid()))
        return AxError::make(AxError::invalidElement, QStringLiteral("not another application"));
    return Status::success();
}

// A null name makes an empty QByteArray, which fails the prefix test, so offsets then count as
// code points.
bool countsUtf16(const char* toolkitName) { return QByteArray(toolkitName).startsWith("Qt"); }

Status readableText(int atspiRole) {
    if (atspiRole == ATSPI_ROLE_PASSWORD_TEXT)
        return AxError::make(AxError::noValue, QStringLiteral("password field"));
    return Status::success();
}

AxTextState textState(const QString& value, int start, int end, bool utf16) {
    const auto conv = [&](int off) {
        // Both ends are clamped into the string: with "abc", -1 gives 0 and 9 gives 3. Start and
        // end are converted separately and not put in order.
        off = std::max(off, 0);
        return utf16 ? std::min(off, int(value.size())) : utf16Offset(value, off);
    };
    return AxTextState{value, conv(start), conv(end)};
}

}  // namespace AtspiRules
