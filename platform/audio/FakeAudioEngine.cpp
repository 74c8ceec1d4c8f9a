/*
 * Plays audio engines from scripts: the factory takes the next script, numbers the engine and
 * builds it, and the constructor enters it in the system's list of live engines, where inject()
 * and postConfigurationChange() find it. Engines and system share the system's mutex, which guards
 * taps, running flags, observers and the call log. An engine keeps the system alive, while the
 * system holds plain pointers that the engine's destructor takes out. A buffer arrives only once a
 * tap is installed and the engine started, in either order.
 */
#include "platform/audio/FakeAudioEngine.h"

#include <chrono>
#include <list>
#include <thread>

namespace {
void pause(double sec) {
    if (sec > 0) std::this_thread::sleep_for(std::chrono::duration<double>(sec));
}
}

std::shared_ptr<FakeAudioSystem> FakeAudioSystem::create() { return std::shared_ptr<FakeAudioSystem>(new FakeAudioSystem); }

AudioEngineFactory FakeAudioSystem::factory() {
    // Weak, so a stored factory does not keep the system alive; once the system is gone the
    // factory returns null.
    std::weak_ptr<FakeAudioSystem> weak = shared_from_this();
    return [weak]() -> std::unique_ptr<AudioEngine> {
        auto self = weak.lock();
        if (!self) return nullptr;
        FakeEngineScript script = self->takeScript();
        int number;
        {
            std::lock_guard<std::mutex> g(self->m_);
            number = ++self->made_;
        }
        return std::make_unique<FakeAudioEngine>(self, script, number);
    };
}

void FakeAudioSystem::pushScript(FakeEngineScript script) {
    std::lock_guard<std::mutex> g(m_);
    scripts_.push_back(std::move(script));
}

void FakeAudioSystem::setDefaultScript(FakeEngineScript script) {
    std::lock_guard<std::mutex> g(m_);
    defaultScript_ = std::move(script);
}

// Dropping the hardware format makes it follow the output: with hardware at 44100 and output set
// to 16000, both then read 16000. Scripts still waiting in the queue keep their own formats.
void FakeAudioSystem::setCurrentFormat(AudioFormat output, bool alsoNewEngines) {
    std::lock_guard<std::mutex> g(m_);
    for (auto* e : live_) {
        e->script_.output = output;
        e->script_.hardware.reset();
    }
    if (alsoNewEngines) {
        defaultScript_.output = output;
        defaultScript_.hardware.reset();
    }
}

// A pushed script serves one engine, oldest first: after two pushes, engines 1 and 2 get those and
// engine 3 gets the default.
FakeEngineScript FakeAudioSystem::takeScript() {
    std::lock_guard<std::mutex> g(m_);
    if (scripts_.empty()) return defaultScript_;
    std::list<FakeEngineScript> next;
    next.splice(next.end(), scripts_, scripts_.begin());
    return next.front();
}

void FakeAudioSystem::record(const QString& call) {
    std::lock_guard<std::mutex> g(m_);
    calls_ << call;
}

QStringList FakeAudioSystem::calls() const {
    std::lock_guard<std::mutex> g(m_);
    return calls_;
}

int FakeAudioSystem::enginesMade() const {
    std::lock_guard<std::mutex> g(m_);
    return made_;
}

int FakeAudioSystem::liveEngines() const {
    std::lock_guard<std::mutex> g(m_);
    return int(live_.size());
}

bool FakeAudioSystem::hasLiveTap() const {
    std::lock_guard<std::mutex> g(m_);
    for (auto* e : live_)
        if (e->tap_) return true;
    return false;
}

// The tap must not call anything that takes the system's mutex, which is not recursive. At most
// one engine gets the buffer, the oldest live one that is running with a tap.
bool FakeAudioSystem::inject(const float* samples, qint64 frames, AudioFormat format) {
    // The tap runs with the system's lock held, so an engine cannot go away mid-buffer (a real
    // engine also finishes its callback before removeTap returns).
    std::lock_guard<std::mutex> g(m_);
    for (auto* e : live_) {
        if (e->tap_ && e->running_) {
            AudioBuffer b{samples, frames, format};
            e->tap_(b);
            return true;
        }
    }
    return false;
}

void FakeAudioSystem::postConfigurationChange(bool stopEngine) {
    std::vector<std::function<void()>> fns;
    {
        std::lock_guard<std::mutex> g(m_);
        calls_ << QStringLiteral("configurationChange");
        for (auto* e : live_) {
            if (stopEngine) e->running_ = false;
            for (auto& [t, fn] : e->observers_) fns.push_back(fn);
        }
    }
    // Run after the lock is released, so an observer may read the format or stop and restart its
    // engine.
    for (auto& fn : fns) fn();
}

FakeAudioEngine::FakeAudioEngine(std::shared_ptr<FakeAudioSystem> system, FakeEngineScript script, int number)
    : system_(std::move(system)), script_(std::move(script)), number_(number) {
    std::lock_guard<std::mutex> g(system_->m_);
    system_->live_.push_back(this);
    system_->calls_ << QStringLiteral("new %1").arg(number_);
}

FakeAudioEngine::~FakeAudioEngine() {
    // The guard ends with this body, before the member system_ is released, so the mutex still
    // exists when it is unlocked.
    std::lock_guard<std::mutex> g(system_->m_);
    std::erase(system_->live_, this);
    system_->calls_ << QStringLiteral("delete %1").arg(number_);
}

Result<AudioFormat> FakeAudioEngine::inputOutputFormat() {
    system_->record(QStringLiteral("format %1").arg(number_));
    // Waits without the lock, so other threads can go on. The format is read afterwards: a
    // setCurrentFormat() during the delay shows in the answer.
    pause(script_.formatDelaySec);
    if (script_.formatRaises) return AudioError::raised(QStringLiteral("FakeFormatException"), QStringLiteral("input node unavailable"));
    std::lock_guard<std::mutex> g(system_->m_);
    if (script_.formatError) return *script_.formatError;
    return script_.output;
}

Result<AudioFormat> FakeAudioEngine::inputHardwareFormat() {
    std::lock_guard<std::mutex> g(system_->m_);
    if (script_.formatError) return *script_.formatError;
    return script_.hardware.value_or(script_.output);
}

Status FakeAudioEngine::installTap(qint64 bufferFrames, AudioTapBlock block) {
    system_->record(QStringLiteral("installTap %1 %2").arg(number_).arg(bufferFrames));
    // Scripted refusals come before the check for an existing tap and leave it untouched. The
    // buffer size is only logged; inject() passes on the frames it is given.
    if (script_.tapRaises) return AudioError::raised(QStringLiteral("FakeTapException"), QStringLiteral("tap refused"));
    if (script_.tapError) return *script_.tapError;
    std::lock_guard<std::mutex> g(system_->m_);
    if (tap_) return AudioError::raised(QStringLiteral("TapAlreadyInstalled"), QStringLiteral("bus 0 already has a tap"));
    tap_ = std::move(block);
    return {};
}

void FakeAudioEngine::removeTap() {
    system_->record(QStringLiteral("removeTap %1").arg(number_));
    // Waits for an inject() in progress, so the removed block does not run after the return.
    std::lock_guard<std::mutex> g(system_->m_);
    tap_ = nullptr;
}

Status FakeAudioEngine::start() {
    system_->record(QStringLiteral("start %1").arg(number_));
    pause(script_.startDelaySec);
    if (script_.startRaises) return AudioError::raised(QStringLiteral("FakeStartException"), QStringLiteral("engine would not start"));
    if (script_.startError) return *script_.startError;
    std::lock_guard<std::mutex> g(system_->m_);
    // Set after the delay and the scripted failures, so a slow first start reads as not running
    // until it has succeeded.
    running_ = true;
    return {};
}

void FakeAudioEngine::stop() {
    system_->record(QStringLiteral("stop %1").arg(number_));
    std::lock_guard<std::mutex> g(system_->m_);
    // The tap stays installed: hasLiveTap() remains true while inject() returns false.
    running_ = false;
}

bool FakeAudioEngine::isRunning() const {
    std::lock_guard<std::mutex> g(system_->m_);
    return running_;
}

int FakeAudioEngine::observeConfigurationChange(std::function<void()> fn) {
    std::lock_guard<std::mutex> g(system_->m_);
    const int t = nextToken_++;
    observers_.emplace_back(t, std::move(fn));
    return t;
}

void FakeAudioEngine::removeConfigurationObserver(int token) {
    std::lock_guard<std::mutex> g(system_->m_);
    std::erase_if(observers_, [token](const auto& p) { return p.first == token; });
}
