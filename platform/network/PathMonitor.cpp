/*
 * Turns Qt's reachability and transport medium into a kind of network and passes it to the
 * handler, once at the start and again on each change signal.
 */
#include "platform/network/PathMonitor.h"

#include "platform/foundation/Dispatch.h"

#include <QNetworkInformation>
#include <QObject>

namespace Network {

QString kindFor(int reachability, int transportMedium) {
    using R = QNetworkInformation::Reachability;
    using T = QNetworkInformation::TransportMedium;
    // Tested first, so a disconnected machine gives "none" even if the medium still says WiFi.
    if (reachability == int(R::Disconnected))
        return QStringLiteral("none");
    if (transportMedium == int(T::WiFi))
        return QStringLiteral("wifi");
    if (transportMedium == int(T::Cellular))
        return QStringLiteral("cell");
    return QStringLiteral("other");
}

void SystemPathMonitor::start(PathHandler handler) {
    onMain([handler = std::move(handler)] {
        if (!QNetworkInformation::instance() && !QNetworkInformation::loadDefaultBackend())
            return;  // no backend: the kind stays "other"
        QNetworkInformation* info = QNetworkInformation::instance();
        auto report = [handler, info] {
            handler(kindFor(int(info->reachability()), int(info->transportMedium())));
        };
        // Either signal reports on its own, so a switch that changes both values can give the
        // handler the same kind twice.
        QObject::connect(info, &QNetworkInformation::reachabilityChanged, info, report);
        QObject::connect(info, &QNetworkInformation::transportMediumChanged, info, report);
        report();
    });
}

}  // namespace Network
