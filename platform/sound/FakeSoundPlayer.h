/*
 * Stands in for a sound player without making a sound: play logs names in call order, those in the
 * missing set too, and the log is copied out under its lock.
 */
#pragma once
// Records the sounds asked for; `missing` names have no file.
#include "platform/sound/SoundPlayer.h"

#include <QSet>
#include <QStringList>

#include <mutex>

class FakeSoundPlayer : public SoundPlayer {
public:
    QSet<QString> missing;

    bool has(const QString& name) const override { return !missing.contains(name); }
    void play(const QString& name) override {
        std::lock_guard g(m_);
        played_ << name;
    }
    QStringList played() const {
        std::lock_guard g(m_);
        return played_;
    }

private:
    mutable std::mutex m_;
    QStringList played_;
};
