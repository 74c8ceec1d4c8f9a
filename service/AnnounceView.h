#pragma once
// What the announcement model publishes: the minimum-build gate, the update offer for this build,
// the first unread announcement for this platform and the download page.
#include "service/AnnounceData.h"

#include <optional>

struct AnnounceView {
    bool forced = false;
    std::optional<AnnounceUpdate> update;
    std::optional<AnnounceItem> notice;
    std::optional<QString> downloadURL;

    bool operator==(const AnnounceView&) const = default;
};
