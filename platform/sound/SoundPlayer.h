#pragma once
// Short event sounds. A sound is named ("start_beep", "Tink", "Bottle", "Glass"); each name is one
// of our own WAV files. Playing never fails outward: without a sound server, or without the file,
// nothing is heard.
#include <QString>

#include <memory>

class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    // Whether a file for the name is shipped (the caller may then choose another sound).
    virtual bool has(const QString& name) const = 0;
    // Stops an earlier playing of the same name, then plays it at full volume. Any thread.
    virtual void play(const QString& name) = 0;
};

// The sound server through libcanberra, with the WAV files of `folder` (name + ".wav").
std::unique_ptr<SoundPlayer> makeCanberraSoundPlayer(const QString& folder);
