#pragma once
// What the recent-dictations card needs of delivery: the merged rows, resending one queued
// recording, and clearing history, queue and timing records at once.
#include "logic/RecentRows.h"

#include <QString>

#include <functional>
#include <vector>

class RecentSource {
public:
    virtual ~RecentSource() = default;
    // History of the last day and the recordings still queued, newest first, at most 20; a
    // recording another path is sending right now is left out.
    virtual std::vector<RecentRow> rows() = 0;
    // Resends one queued recording (a bare file name of the queue); done(true) once its text came
    // back, done(false) on failure or when it was not (or no longer) queued. done runs on the main
    // thread, later.
    virtual void resend(const QString& file, std::function<void(bool ok)> done) = 0;
    // Empties history, queue and timing records; false (nothing deleted) while a send is running.
    virtual bool clearAll() = 0;
};
