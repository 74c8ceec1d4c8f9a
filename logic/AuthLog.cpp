/*
 * Builds the log text for sign-in steps and for the account state. Values from outside are
 * filtered on the way in: step names against a fixed list, reasons through
 * AuthRequests::loggableReason(), statuses by range. stateKey() and stateLine() share stateName()
 * and failureCode(), so the short key and the full line name a state alike.
 */
#include "logic/AuthLog.h"

#include "logic/AuthRequests.h"

#include <cmath>

namespace AuthLog {

QString stepLine(const QString& step, bool ok, double seconds, std::optional<int> status,
                 const std::optional<QString>& reason) {
    static const QStringList steps{QStringLiteral("start"), QStringLiteral("redeem"), QStringLiteral("release"),
                                   QStringLiteral("delete")};
    // 0.0129 s becomes 12.9 and then 12. Both limits are applied before the cast to qint64, since
    // converting NaN or a far too large double to an integer is undefined.
    double ms = std::trunc(seconds * 1000.0);
    if (!(ms >= 0))  // also NaN
        ms = 0;
    if (ms > 999999)
        ms = 999999;
    QString line = QStringLiteral("登入步驟：") + (steps.contains(step) ? step : QStringLiteral("other")) +
                   QStringLiteral(" 成功=") + (ok ? QLatin1Char('1') : QLatin1Char('0')) + QStringLiteral(" 耗時=") +
                   QString::number(qint64(ms)) + QStringLiteral("毫秒");
    // A status outside 0 to 599 is left out, not clamped.
    if (status && *status >= 0 && *status <= 599)
        line += QStringLiteral(" HTTP=") + QString::number(*status);
    if (reason)
        line += QStringLiteral(" 原因=") + AuthRequests::loggableReason(*reason);
    return line;
}

QString stateName(AuthState s) {
    switch (s) {
    case AuthState::signedOut: return QStringLiteral("signed_out");
    case AuthState::signingIn: return QStringLiteral("signing_in");
    case AuthState::failed: return QStringLiteral("failed");
    case AuthState::signedIn:
    case AuthState::confirmSignOut:
    case AuthState::confirmDelete:
    case AuthState::deleting: return QStringLiteral("signed_in");
    }
    return QStringLiteral("signed_out");
}

namespace {
QString failureCode(const AuthFlow& flow) {
    return flow.failure ? AuthFailureKinds::code(*flow.failure) : QStringLiteral("other");
}
}  // namespace

QString stateKey(const AuthFlow& flow) {
    QString key = stateName(flow.state) + QLatin1Char('|');
    // Other states keep the bare separator, as in "signed_out|".
    if (flow.state == AuthState::failed)
        key += failureCode(flow);
    return key;
}

QString stateLine(const AuthFlow& flow, bool linked, const std::optional<QString>& reason, std::optional<int> status) {
    QString line = QStringLiteral("登入：狀態=") + stateName(flow.state);
    // Outside failed, a reason or status passed in is dropped.
    if (flow.state == AuthState::failed) {
        line += QStringLiteral(" 種類=") + failureCode(flow);
        if (reason)
            line += QStringLiteral(" 原因=") + AuthRequests::loggableReason(*reason);
        if (status && *status >= 0 && *status <= 599)
            line += QStringLiteral(" HTTP=") + QString::number(*status);
    }
    line += QStringLiteral(" 已連結=") + (linked ? QLatin1Char('1') : QLatin1Char('0'));
    return line;
}

}  // namespace AuthLog
