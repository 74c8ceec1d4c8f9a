#pragma once
// Collects a diagnostic report: the tails of mic.log and net-timing.jsonl and the device facts,
// read synchronously (on the main thread, when the user opens the report sheet). Never fails:
// what cannot be read is left empty.
#include "logic/DiagReport.h"

#include <QString>

#include <functional>

class CloudClient;
class Usage;

class DiagCollector {
public:
    struct Sources {
        QString micLog;
        QString netTiming;
        QStringList osRelease = {QStringLiteral("/etc/os-release"), QStringLiteral("/usr/lib/os-release")};
        QString productName = QStringLiteral("/sys/class/dmi/id/product_name");
        QString shortVersion;
        QString buildVersion;
        std::function<QString()> language;
        std::function<QString()> deviceCode;
        std::function<qint64()> nowMs;
    };
    // The program's own files and facts.
    // This computer's, with the client's timing file and device code for the status record
    // (both must outlive the sources).
    static Sources system(CloudClient& client, Usage& usage);

    explicit DiagCollector(Sources sources);
    DiagReport collect() const;

    // The last `bytes` bytes of a file as text (invalid UTF-8 replaced); when the file was cut, the
    // partial first line is dropped. Empty when the file cannot be opened or is not a regular file.
    static QString readTail(const QString& path, qint64 bytes);
    // The machine model of the file (the DMI product name), or empty.
    static QString modelFrom(const QString& productNamePath);
    // A product name in the form the report's model rule accepts: ASCII letters, digits, ",", "-"
    // and "."; every other run of characters one "-"; at most 32 characters, cut at a "-" where
    // there is one. Empty when nothing is left.
    static QString modelName(const QString& productName);
    static constexpr int kModelLimit = 32;

private:
    Sources s_;
};
