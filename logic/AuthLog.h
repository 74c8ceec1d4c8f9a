#pragma once
// The two account lines of the diagnostic log: the step line of each exchange with the sign-in
// page or the service, and the state line of the account model. Their wording is a format the
// diagnostics filter matches, so every outside value in them is a known code, "other" or a number.
#include "logic/AuthFlow.h"

#include <QString>

#include <optional>

namespace AuthLog {

// "登入步驟：<step> 成功=<0|1> 耗時=<ms>毫秒[ HTTP=<s>][ 原因=<code>]". Unknown step names read
// "other"; the duration is truncated to whole milliseconds and held within 0…999999.
QString stepLine(const QString& step, bool ok, double seconds, std::optional<int> status,
                 const std::optional<QString>& reason);

// "signed_out", "signing_in", "failed" or "signed_in" (the dialogs and the deletion count as signed in).
QString stateName(AuthState s);
// The state name, "|" and, for "failed" only, the failure code ("other" when none).
QString stateKey(const AuthFlow& flow);
// "登入：狀態=<name>[ 種類=<code>[ 原因=<reason>][ HTTP=<s>]] 已連結=<0|1>".
QString stateLine(const AuthFlow& flow, bool linked, const std::optional<QString>& reason,
                  std::optional<int> status);

}  // namespace AuthLog
