#pragma once
// The focus probe's verdict on the keyboard focus of the target application, and one attempt.
#include <QString>

#include <optional>

enum class Focus { editable, notEditable, unknown };

struct FocusProbe {
    Focus focus = Focus::unknown;
    std::optional<QString> failStep;  // "取焦點元素" or "取角色" for an unknown verdict
    qint32 axError = 0;               // error code of the failed step; 0 when it gave no usable value
    std::optional<QString> role;      // the focused object's role, when it was read
    int ms = 0;                       // duration of the attempt, whole milliseconds

    bool operator==(const FocusProbe&) const = default;
};
