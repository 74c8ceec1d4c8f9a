/*
 * Maps a failed transcription to the localized note for the resend card, and reads the front
 * application and two switches for the controller. The switches treat a missing or wrongly typed
 * value in opposite ways: a stored setting counts as on, the service's segment switch as off.
 */
#include "dictation/ErrorNotes.h"

#include "common/L10n.h"
#include "platform/foundation/Defaults.h"

namespace ErrorNotes {

namespace {
const QString kJoin = QStringLiteral(" · ");
}

QString cloudErrorText(const Cloud::ServiceError& error) {
    const Cloud::CloudError* e = error.cloud();
    if (!e)
        return {};
    switch (e->kind()) {
    case Cloud::CloudError::Kind::http: {
        const QString note = L10n::text(QStringLiteral("雲端暫時出錯（%@）"), e->status());
        // The suffix goes exactly with the statuses the client retries on its own.
        if (Cloud::isRetryable(*e, {}))
            return note + kJoin + L10n::text(QStringLiteral("已自動重試 3 次"));
        return note;
    }
    case Cloud::CloudError::Kind::net:
        return L10n::text(QStringLiteral("連不上雲端（%@）"), e->netText());
    case Cloud::CloudError::Kind::badReply:
        return L10n::text(QStringLiteral("雲端回應看不懂"));
    case Cloud::CloudError::Kind::offline:
        return L10n::text(QStringLiteral("沒有網路")) + kJoin + L10n::text(QStringLiteral("恢復後會自動辨識"));
    case Cloud::CloudError::Kind::segmentsRetry:
        // Worded like an http error with the status fixed at 409, and without the suffix about
        // automatic retries.
        return L10n::text(QStringLiteral("雲端暫時出錯（%@）"), 409);
    }
    return {};
}

std::optional<RunningApp> frontmostOtherApp(Workspace& workspace) {
    std::optional<RunningApp> front = workspace.frontmostApplication();
    if (!front)
        return std::nullopt;
    // Equal when both ids are absent, or both present and the same text.
    if (front->bundleId == workspace.ownBundleId())
        return std::nullopt;
    return front;
}

bool defaultsBool(const QString& key, const Defaults& defaults) {
    return defaults.getBool(key).value_or(true);
}

bool segAsrEnabled(const QVariantMap& raw) {
    // A missing key gives an invalid variant, which fails the type test. The test is needed
    // because toBool() alone would also accept a number 1 or the text "true".
    const QVariant v = raw.value(QStringLiteral("seg_asr"));
    return v.metaType().id() == QMetaType::Bool && v.toBool();
}

}  // namespace ErrorNotes
