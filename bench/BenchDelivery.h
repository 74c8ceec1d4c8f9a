#pragma once
// Shared by the delivery benchmarks: one delivery through the inserter, waited for in the event
// loop as the program does (a polling wait would add its own sleeps to every hop of the delivery
// to the main thread).
#include "delivery/Inserter.h"

#include <QEventLoop>
#include <QTimer>

#include <optional>

// The delivery's result; a default one when none came within ten seconds.
inline DeliveryResult deliverAndWait(Inserter& inserter, const QString& text) {
    std::optional<DeliveryResult> out;
    QEventLoop loop;
    inserter.deliver(text, std::nullopt, [&](DeliveryResult r) {
        out = r;
        loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    if (!out)
        loop.exec();
    return out.value_or(DeliveryResult{});
}
