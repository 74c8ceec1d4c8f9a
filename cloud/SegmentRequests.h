#pragma once
// The two small requests of the segment pipeline: one segment to /segment, and the confirmation
// of a used speculative result to /commit.
#include "cloud/CloudError.h"
#include "cloud/SegmentUploader.h"

#include <QString>

#include <stop_token>

class CloudClient;

namespace Cloud {

// One attempt: uploads the segment file (streamed from disk) with X-Script. 200 with a readable
// reply gives the result; 200 unreadable → badReply; 404 → SegNotEnabled; any other status →
// http(status); a transport error comes back unchanged. Logs one line and files one timing record.
// The file is left in place (the uploader deletes it).
Outcome<SegResult> uploadSegment(CloudClient& client, const QString& file, const QString& script, std::stop_token stop = {});

// Up to two attempts, 0.6 s apart, until the service answers 200 or 409; never fails outward.
void commit(CloudClient& client, const QString& receipt, std::stop_token stop = {});

// The transport a SegmentUploader of a dictation uses.
SegmentUploader::Transport segmentTransport(CloudClient& client, const QString& script);

}  // namespace Cloud
