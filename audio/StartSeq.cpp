/*
 * Drives the start attempts and turns whatever goes wrong in them into one-line reasons. run()
 * asks the factory for a step, reads its formats through runStep(), then either gives up for lack
 * of an input device, or installs the tap and starts the engine. A failed attempt is logged and
 * torn down before the pause and the next one. runStep() relies on SafeCall::runCatching for
 * thrown exceptions and handles returned errors itself.
 */
#include "audio/StartSeq.h"

#include "audio/LogRate.h"
#include "platform/audio/AudioEngine.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Text.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <thread>
#include <typeinfo>

namespace SafeCall {
std::optional<Caught> runCatching(const std::function<void()>& fn) {
    try {
        fn();
        return std::nullopt;
    } catch (const std::exception& e) {
        // typeid gives the implementation's raw type name, such as "St9bad_alloc" with GCC, not a
        // readable one.
        return Caught{QString::fromLatin1(typeid(e).name()), QString::fromUtf8(e.what())};
    } catch (...) {
        return Caught{QStringLiteral("unknown"), QString()};
    }
}
}

namespace {

// Keeps the logged count within two digits: -1 shows as 0 and 150 as 99.
QString clampedCount(int n) { return QString::number(std::clamp(n, 0, 99)); }

}  // namespace

namespace StartSeq {

std::optional<QString> runStep(const QString& name, const std::function<Status()>& action, const Log& log,
                               const Now& now) {
    const auto read = [&now] { return now ? now() : Clock::now(); };
    const double t0 = read();
    // Holds an error the action returned. When the action throws instead, this stays empty and
    // caught is set, so the branches below tell the cases apart.
    std::optional<Error> thrown;
    const auto caught = SafeCall::runCatching([&] {
        Status s = action();
        if (!s) thrown = s.error();
    });
    const qint64 ms = Clock::millisBetween(t0, read());
    QString text;
    if (caught) {
        text = name + QStringLiteral(" 丟出例外 ") + caught->name + QStringLiteral("：")
               + (caught->reason.isEmpty() ? QStringLiteral("?") : caught->reason);
    } else if (thrown && thrown->domain == AudioError::raisedDomain) {
        text = name + QStringLiteral(" 丟出例外 ") + thrown->message;
    } else if (thrown) {
        text = name + QStringLiteral(" 失敗 ") + thrown->domain + QLatin1Char(' ') + QString::number(thrown->code)
               + QLatin1Char(' ') + thrown->message;
    } else {
        if (ms >= 500 && log) log(QStringLiteral("收音：%1 用了 %2 毫秒（偏慢）").arg(name, QString::number(ms)));
        return std::nullopt;
    }
    // The reason may hold outside text (an engine's message): one line whatever it holds, and one
    // arg() call, as it may hold "%1".
    text = Text::replaceControlCharacters(text);
    if (log) log(QStringLiteral("收音：%1（用了 %2 毫秒）").arg(text, QString::number(ms)));
    return text;
}

// The factory must be set, since it is called without a check; the probe, stop test, log, sleep
// and clock may be empty.
Result run(const Options& o) {
    const Log& log = o.log;
    auto write = [&](const QString& line) { if (log) log(line + o.suffix); };
    auto isStopped = [&] { return o.stopped && o.stopped(); };
    auto pause = [&](double sec) {
        if (o.sleep) o.sleep(sec);
        else std::this_thread::sleep_for(std::chrono::duration<double>(sec));
    };
    if (isStopped()) return Result{false, 0, QStringLiteral("已停止"), false};
    // A limit of 0 or less still gives one attempt.
    const int max = std::max(1, o.maxAttempts);
    QString reason;
    for (int i = 1; i <= max; ++i) {
        std::unique_ptr<EngineStep> step = o.factory();
        FormatRecord rec;
        const double t = o.now ? o.now() : Clock::now();
        // A null step becomes an ordinary failure reason and takes the same retry path as a failed
        // read.
        std::optional<QString> read = step ? runStep(QStringLiteral("取 inputNode 格式"), [&] { return step->readFormat(rec, t); }, log, o.now)
                                           : std::optional<QString>(QStringLiteral("沒有 engine"));
        write(QStringLiteral("收音：第 %1 次嘗試，格式 %2 Hz %3 聲道").arg(i).arg(wholeRate(rec.outputRate)).arg(rec.outputChannels)
              + (read ? QStringLiteral("，讀取失敗：") + *read : QString()));
        if (read) {
            reason = *read;
        } else {
            const bool outputEmpty = rec.outputRate == 0 && rec.outputChannels == 0;
            // The input side counts as empty only when both values were filled in and are zero;
            // unset ones prove nothing.
            const bool inputEmpty = rec.inputRate && rec.inputChannels && *rec.inputRate == 0 && *rec.inputChannels == 0;
            bool early = false;
            std::optional<DeviceProbe> probe;
            if (outputEmpty || inputEmpty) {
                if (o.probe) {
                    probe = o.probe();
                    // An empty output side is enough to give up, and the probe then only supplies
                    // the log line. An empty input side needs the probe to agree: with output
                    // 48000 Hz and 2 channels, input 0 and 0, no default device and a count of 0
                    // ends the sequence, while a count of 1 or a failed count lets the attempt go
                    // on.
                    early = outputEmpty || (probe->defaultState == 0 && probe->count == 0 && !probe->countFailed);
                } else {
                    early = outputEmpty;
                }
            }
            if (early) {
                if (step) step->teardown();
                const QString state = !probe ? QStringLiteral("未知")
                                      : probe->defaultState == 0 ? QStringLiteral("無")
                                      : probe->defaultState == 1 ? QStringLiteral("有")
                                                                 : QStringLiteral("未知");
                const QString count = (!probe || probe->countFailed) ? QStringLiteral("未知") : clampedCount(probe->count);
                write(QStringLiteral("收音：找不到輸入裝置（輸出端 %1 Hz %2 聲道｜輸入端 %3 Hz %4 聲道｜預設輸入=%5｜輸入裝置數=%6），不重試")
                          .arg(wholeRate(rec.outputRate)).arg(rec.outputChannels)
                          .arg(wholeRate(rec.inputRate.value_or(0))).arg(rec.inputChannels.value_or(0))
                          .arg(state, count));
                return Result{false, i, QStringLiteral("找不到麥克風"), true};
            }
            // Half-empty formats, such as 48000 Hz with 0 channels, are not taken as a missing
            // device; they fail this check and are retried.
            if (rec.outputRate > 0 && rec.outputChannels > 0) {
                // start() is called only when installTap() returned no reason.
                if (auto x = step->installTap(rec)) {
                    reason = QStringLiteral("準備失敗：") + *x;
                } else if (auto y = step->start()) {
                    reason = QStringLiteral("engine.start 失敗：") + *y;
                } else {
                    return Result{true, i, QString(), false};
                }
            } else {
                reason = QStringLiteral("格式無效（%1 Hz %2 聲道）").arg(wholeRate(rec.outputRate)).arg(rec.outputChannels);
            }
        }
        write(QStringLiteral("收音：") + reason + QStringLiteral("，換新 engine"));
        if (step) step->teardown();
        if (i < max) {
            // The pause grows with the attempt number: 0.4 s after the first, 0.8 s after the
            // second, none after the last.
            pause(i * 0.4);
        } else {
            write(QStringLiteral("收音：嘗試 %1 次都失敗，放棄（%2）").arg(QString::number(max), reason));
            return Result{false, max, reason, false};
        }
        // A stop during an attempt or its pause is noticed here, before another engine is made. An
        // attempt that succeeds has already returned ok, so the caller must check for a stop
        // itself.
        if (isStopped()) return Result{false, i, QStringLiteral("已停止"), false};
    }
    return Result{false, max, reason, false};
}

}  // namespace StartSeq
