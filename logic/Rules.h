#pragma once
// Small rules shared by several subsystems: ids, the end-mode setting, the version label and a
// few log lines and flags that must read the same wherever they are made.
#include <QString>
#include <QVariantMap>

#include <optional>

class Defaults;

// 20 lower-case hexadecimal digits from five 16-bit values of the system's secure generator.
// Ids of recordings and of resends.
QString randomHexId();

// How a recording is ended: by the user's pause, by a Control press, or by either.
class EndMode {
public:
    enum Value { pause, ctrl, both };

    constexpr EndMode(Value v) : v_(v) {}
    constexpr operator Value() const { return v_; }

    // The setting "endMode" of that store, read at every call; absent or unknown values mean `both`.
    static EndMode current(const Defaults& defaults);
    // "pause" → pause, "ctrl" → ctrl, anything else (also "Pause") → both.
    static EndMode fromString(const QString& stored);
    QString name() const;  // "pause", "ctrl", "both": the stored form

private:
    Value v_;
};

namespace Version {
// The display version a build number implies ("42" → "v1.42", "10.5" → "v1.05", "11.0" →
// "v1.11"), or nothing for a build number of another shape.
std::optional<QString> fromBuild(const QString& build);

struct Label {
    QString label;  // "v" + short version, else the build's version, else empty
    bool mismatch = false;  // the short version and the build number disagree
    bool operator==(const Label&) const = default;
};
Label label(const std::optional<QString>& shortVersion, const std::optional<QString>& build);
// The launch's line in mic.log: both strings as they are ("?" for an empty one), and a warning
// when they disagree.
QString launchLine(const QString& shortVersion, const QString& build);
}  // namespace Version

namespace DeviceId {
// Where this run's device id came from. Logged as "keychain", "backup", "temp" and "new".
enum class Source {
    keychain,  // read from the keychain
    backup,    // the copy in the settings
    temp,      // made for this run only, not stored (keychain unreadable, no copy)
    created,   // made and stored ("new")
};
QString sourceWord(Source s);
// The once-per-run identity line for mic.log. writeStatus is set when a keychain write was tried.
QString logLine(const QString& id, Source source, bool mismatch, qint32 readStatus,
                std::optional<qint32> writeStatus);
}  // namespace DeviceId

// "最近的聽寫：<event>（<chars> 字）": the line written when a stored recording was delivered.
QString recentDictationLine(const QString& event, qint64 chars);

// Whether the service allows the local caption text to go with requests: only a JSON `true` under
// "local_text_upload" counts (not 1, not "true").
bool localTextUploadAllowed(const QVariantMap& flags);
