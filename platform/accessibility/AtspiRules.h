#pragma once
// What the two AT-SPI clients have in common apart from how they reach the bus: AtspiAccessibility
// asks through libatspi on the main thread, AtspiReader speaks the protocol over a GDBus connection
// of its own on a worker. Nothing here calls the bus; any thread.
#include "platform/accessibility/Accessibility.h"

#include <QElapsedTimer>
#include <QString>

#include <algorithm>

namespace AtspiRules {

inline constexpr int kMaxWalk = 1500;     // objects a tree walk looks at, at most
inline constexpr int kMaxAncestors = 16;  // enclosing objects looked at for an editable one, at most
inline constexpr int kFocusMatches = 8;   // matches the application's own search for the focus returns

// What is left of one question's time.
class Deadline {
public:
    explicit Deadline(double seconds) : ms_(qint64(seconds * 1000)) { t_.start(); }
    int left() const { return int(std::max<qint64>(ms_ - t_.elapsed(), 1)); }
    bool over() const { return t_.elapsed() >= ms_; }

private:
    qint64 ms_;
    QElapsedTimer t_;
};

// Every failed call on the bus is "cannot complete": the application did not answer in time, has
// gone, or refused. `detail` (the bus's own words), when given, follows what was asked.
Error failure(const QString& what, const char* detail = nullptr);
Error notOnBus();          // the application with the pid is not on the accessibility bus
Error focusTimeOut();      // the search for the focused object ran out of time
Error noText();            // the object offers no text

// When no focused object was found: a time-out when the time ran out, else a null element (the
// application answers but reports none).
Result<AxElement> noFocus(const Deadline& dl);

// Success for the pid of another application; never this process itself, since asking ourselves
// over the bus would only wait for the time-out.
Status otherApplication(qint64 pid);

// Whether a toolkit counts offsets and lengths in UTF-16 units (Qt) rather than in code points.
bool countsUtf16(const char* toolkitName);

// Success when an object of the role lets its text be read back. A password field shows its
// bullets, not its text: it has no value to read back.
Status readableText(int atspiRole);

// The text state from the toolkit's own selection offsets (UTF-16 units when utf16, else code
// points), as QString offsets into value.
AxTextState textState(const QString& value, int start, int end, bool utf16);

}  // namespace AtspiRules
