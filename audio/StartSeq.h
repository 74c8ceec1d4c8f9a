#pragma once
// Starting the audio engine: up to N attempts, each on a fresh engine, with a linear back-off
// between them. An attempt reads the input node's formats, checks them, installs the tap and
// starts the engine; an input node without a format on a machine without input device ends the
// sequence at once. Every engine call runs through runStep, which times it and turns a returned
// error (an AudioError::raised one reads as a raised exception) or anything thrown by the call into
// a one-line reason.
#include "platform/foundation/Result.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace SafeCall {
struct Caught {
    QString name;
    QString reason;  // may be empty
};
// Runs fn; gives what it threw, or none when it returned normally. Engines report errors as
// values; this only keeps an unexpected C++ exception (bad_alloc, a library's throw) from ending
// the recording thread.
std::optional<Caught> runCatching(const std::function<void()>& fn);
}

struct FormatRecord {
    double outputRate = 0;
    int outputChannels = 0;
    std::optional<double> inputRate;
    std::optional<int> inputChannels;
};

// One start attempt.
class EngineStep {
public:
    virtual ~EngineStep() = default;
    // Fills the record; a failure throws or gives an error (through runStep).
    virtual Status readFormat(FormatRecord& record, double attemptStart) = 0;
    virtual std::optional<QString> installTap(const FormatRecord& record) = 0;
    virtual std::optional<QString> start() = 0;
    virtual void teardown() = 0;
};

struct DeviceProbe {
    int defaultState = 2;  // 0 none, 1 present, 2 query failed
    int count = 0;
    bool countFailed = false;
};

namespace StartSeq {

struct Result {
    bool ok = false;
    int attempts = 0;
    QString error;
    bool noInput = false;
    bool operator==(const Result&) const = default;
};

using Log = std::function<void(const QString&)>;
// The clock that times the steps, absolute seconds (Clock::now when empty).
using Now = std::function<double()>;

// Runs one engine call: gives none on success, else the reason text (also logged). A step of
// 500 ms or more that succeeds is logged as slow.
std::optional<QString> runStep(const QString& name, const std::function<Status()>& action, const Log& log,
                               const Now& now = {});

struct Options {
    int maxAttempts = 3;
    std::function<DeviceProbe()> probe;  // may be empty
    std::function<std::unique_ptr<EngineStep>()> factory;
    std::function<bool()> stopped;
    QString suffix;
    Log log;
    // Back-off pause; the default sleeps the calling thread.
    std::function<void(double)> sleep;
    Now now;
};

Result run(const Options& options);

}  // namespace StartSeq
