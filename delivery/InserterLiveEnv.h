#pragma once
// The live environment of one delivery: the target application, the snapshot read ahead for it,
// and the pasteboard snapshot with the change count and the keystroke's time that the paste leaves
// for the restore.
#include "delivery/Inserter.h"
#include "delivery/SnapshotPrefetch.h"

class Inserter::LiveEnv : public DeliverEnv {
public:
    LiveEnv(Inserter& inserter, std::optional<RunningApp> target) : app(std::move(target)), inserter_(inserter) {}

    std::optional<RunningApp> app;
    std::shared_ptr<SnapshotPrefetch> prefetch;  // none: the paste reads the pasteboard itself
    PasteboardSnapshot saved;
    qint64 mine = 0;
    double keystrokeAt = 0;  // Clock::uptime when the paste keystroke went out

    bool trusted() override {
        return inserter_.onMainWait([this] { return inserter_.accessibility_.isEnabled(); }).value_or(false);
    }
    bool webTech() override { return Inserter::isWebTechApp(app); }
    Focus probeFocus() override { return inserter_.probeFocus(app); }
    std::optional<QString> insertAX(const QString& text) override { return inserter_.insertViaAX(text); }
    std::optional<PasteError> paste(const QString& text) override { return inserter_.pasteViaPasteboard(text, *this); }
    void scheduleRestore() override {
        (void)inserter_.onMainWait([this] {
            inserter_.scheduleRestore(*this);
            return true;
        });
    }
    void putOnClipboard(const QString& text) override {
        (void)inserter_.onMainWait([this, &text] {
            inserter_.pasteboard_.setText(text);
            return true;
        });
    }

private:
    Inserter& inserter_;
};
