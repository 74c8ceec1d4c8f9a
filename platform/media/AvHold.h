#pragma once
// Keeps FFmpeg's libraries loaded while it lives. The first hold opens them; a while after the
// last one has gone they are closed again, so that what a recording or a decode brought into the
// process (FFmpeg pulls in some 130 libraries, about 20 MB once used) does not stay for the rest
// of the run. Everything that calls FFmpeg holds one for as long as it uses anything of it.
#include "platform/foundation/Result.h"

class AvHold {
public:
    static constexpr double kCloseDelay = 30;  // seconds after the last hold went

    AvHold();  // any thread; opens the libraries when they are not open
    ~AvHold();
    AvHold(const AvHold&) = delete;
    AvHold& operator=(const AvHold&) = delete;

    // Whether the libraries are loaded; when not (they could not be), nothing may call FFmpeg.
    bool ok() const { return ok_; }
    // Success, or MediaError::LibraryMissing.
    Status status() const;

    // Whether the libraries are open now (tests).
    static bool loaded();
    // Another delay before closing (tests).
    static void setCloseDelay(double seconds);

private:
    bool ok_ = false;
};
