// The diagnostics filter and report. Targets: filterLine median at most 20 us per line; the whole
// report from a full 512 KB mic.log and a full net-timing.jsonl (200 records) at most 50 ms on the
// calling (main) thread.
#include "diagnostics/DiagCollector.h"
#include "logic/DiagFilter.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

// A mix of what mic.log holds: early rows, late rows, long lines, and lines no row explains.
QStringList sampleLines() {
    const QStringList messages = {
        QStringLiteral("收音：第一筆 buffer（熱鍵後 182 毫秒）"),
        QStringLiteral("熱鍵收到（按兩下 Control）"),
        QStringLiteral("雲端：POST /segment 請求#r1 第1次 耗時=100毫秒 狀態=200 回應=512位元組"),
        QStringLiteral("雲端：POST /transcribe 請求#0f3a9c41d2b7e85a6c10 第1次 耗時=812毫秒 狀態=200 回應=2048位元組 追蹤=abc123"),
        QStringLiteral("結束摘要：原因=停頓 送出=是 時長=4.2秒 ｜ 類別=builtin 輸入=內建麥克風 藍牙=否 取樣率=48000 聲道=1 ｜ "
                       "底噪(全程第10百分位)=-62dB 最大=-20dB 結束時底噪=-60dB 門檻=-40dB 說話基準音量=-30dB ｜ 高於門檻=30格 "
                       "最後講話後=12格 距最後講話=1.2秒 ｜ 字幕最後更新距結束=從未更新 細節=x ｜ 結束方式=both 停頓=2秒"),
        QStringLiteral("分段上傳：第 3 段 4.2 秒 耗時=310毫秒 嘗試=1 成功"),
        QStringLiteral("登入步驟：redeem 成功=0 耗時=812毫秒 HTTP=409 原因=device_cooling"),
        QStringLiteral("旁寫備份：ab12cd 已補進佇列（12.5 秒）"),
        QStringLiteral("這一行沒有任何範本認得，會被丟掉並計數"),
        QStringLiteral("deviceId 鑰匙圈讀取=0 使用來源=keychain 前4碼=ab12"),
    };
    QStringList lines;
    // Every line gets the same time stamp in front, so the ten samples differ only in their
    // message and its length.
    for (const QString& m : messages)
        lines << QStringLiteral("09-14 08:05:31.042 ") + m;
    return lines;
}

void BM_filterLine(benchmark::State& state) {
    const QStringList lines = sampleLines();
    DiagFilter::filterLine(lines.first());  // builds the table
    // The index walks the ten samples in turn and wraps from 9 to 0, so the figure is an average
    // over short, long and unknown lines, not the cost of one kind.
    qsizetype i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(DiagFilter::filterLine(lines[i]));
        i = (i + 1) % lines.size();
    }
}
// Only the aggregates over the nine repetitions are printed; the target is held against their
// median.
BENCHMARK(BM_filterLine)->Unit(benchmark::kMicrosecond)->Repetitions(9)->DisplayAggregatesOnly(true);

void BM_wholeReport(benchmark::State& state) {
    QTemporaryDir dir;
    const QStringList lines = sampleLines();
    QByteArray mic;
    // The size counts UTF-8 bytes, in which a Chinese character takes three. The loop ends with
    // the first whole line that reaches 524288 bytes, so the log is over the limit by less than
    // one line.
    for (int i = 0; mic.size() < 512 * 1024; ++i)
        mic += lines[i % lines.size()].toUtf8() + '\n';
    QByteArray net;
    // The newline stands in an ordinary literal, because inside a raw one it would be a backslash
    // and an n, and the 200 records would run together.
    for (int i = 0; i < 200; ++i)
        net += R"({"v":1,"ts":1726301131042,"rid":"00ab12cd","attempt":1,"kind":"t","t_upload_start":12,"t_upload_done":340,)"
               R"("t_resp_header":800,"t_resp_done":812,"pre_ms":5,"ins_ms":30,"audio_ms":4200,"audio_bytes":52000,"out_chars":18,)"
               R"("http":200,"ok":true,"net":"wifi","host":"main","app":"1.0"})"
               "\n";
    QFile m(dir.filePath(QStringLiteral("mic.log")));
    m.open(QIODevice::WriteOnly);
    m.write(mic);
    // Closing flushes the buffered bytes, so the collector finds the whole log.
    m.close();
    QFile n(dir.filePath(QStringLiteral("net-timing.jsonl")));
    n.open(QIODevice::WriteOnly);
    n.write(net);
    n.close();
    DiagCollector::Sources s;
    s.micLog = m.fileName();
    s.netTiming = n.fileName();
    s.shortVersion = QStringLiteral("1.0");
    s.buildVersion = QStringLiteral("57");
    s.language = [] { return QStringLiteral("zh"); };
    s.deviceCode = [] { return QStringLiteral("ab12cd34ef56"); };
    // A fixed clock keeps runs alike. It is the same instant as ts in the records above.
    s.nowMs = [] { return qint64(1726301131042); };
    const DiagCollector collector(s);
    for (auto _ : state) {
        // Reading both files and making the JSON are timed together; writing them was done before
        // the loop.
        const DiagReport r = collector.collect();
        benchmark::DoNotOptimize(r.jsonData());
    }
}
BENCHMARK(BM_wholeReport)->Unit(benchmark::kMillisecond)->Repetitions(5)->DisplayAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
