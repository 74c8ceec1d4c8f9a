#pragma once
// A pasteboard for tests: the contents and change count are plain fields; writes, snapshots and
// keystrokes are recorded. The paste keystroke can be made to fail, and a paste can be made to
// "reach" a target that then asks for the data. Snapshots can be held up or cut short; watches
// compare the change count.
#include "platform/foundation/Clock.h"
#include "platform/pasteboard/Pasteboard.h"

#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>

class FakePasteboard : public Pasteboard {
public:
    PasteboardSnapshot contents;
    std::optional<Error> pasteError;     // postPaste fails with it
    QStringList calls;                   // "setText <text>", "write <n items>", "snapshot", "paste", "paste terminal",
                                         // "paste wayland" (into a Wayland window)
    std::optional<double> requestAt;     // what lastDataRequest() answers
    std::function<void()> onPaste;       // runs on the delivering thread after each keystroke
    bool readOnWrite = false;            // a clipboard manager reads every text we put on it at once
    // Runs on the reading thread before each snapshot is taken (a slow owner: wait on the token).
    std::function<void(std::stop_token)> onSnapshot;
    bool cutSnapshots = false;           // every snapshot ends at its time limit, with nothing read
    std::atomic<int> keystrokesPrepared{0};  // prepareKeystroke() calls

    qint64 changeCount() override {
        std::lock_guard lk(m_);
        return changes_;
    }
    // Another program's copy.
    void copyByUser(const PasteboardSnapshot& s) {
        std::lock_guard lk(m_);
        contents = s;
        ++changes_;
    }
    QString text() {
        std::lock_guard lk(m_);
        for (const auto& item : contents)
            for (const auto& [type, data] : item)
                if (type == QLatin1String("text/plain"))
                    return QString::fromUtf8(data);
        return {};
    }
    QStringList recorded() {
        std::lock_guard lk(m_);
        return calls;
    }

    void setText(const QString& text) override {
        std::lock_guard lk(m_);
        contents = {PasteboardItem{{QStringLiteral("text/plain"), text.toUtf8()}}};
        ++changes_;
        requestAt.reset();
        if (readOnWrite)
            requestAt = Clock::uptime();
        calls << QStringLiteral("setText ") + text;
    }
    void write(const PasteboardSnapshot& s) override {
        std::lock_guard lk(m_);
        contents = s;
        ++changes_;
        requestAt.reset();
        calls << QStringLiteral("write %1").arg(s.size());
    }
    std::optional<double> lastDataRequest() override {
        std::lock_guard lk(m_);
        return requestAt;
    }
    PasteboardCopy snapshot(double, std::stop_token st) override {
        if (onSnapshot)
            onSnapshot(st);
        std::lock_guard lk(m_);
        calls << QStringLiteral("snapshot");
        PasteboardCopy c;
        c.cut = cutSnapshots || st.stop_requested();
        if (!c.cut)
            c.items = contents;
        return c;
    }
    std::unique_ptr<PasteboardWatch> watch() override {
        struct Watch : PasteboardWatch {
            FakePasteboard& pb;
            qint64 from;
            explicit Watch(FakePasteboard& p) : pb(p), from(p.changeCount()) {}
            bool changed() override { return pb.changeCount() != from; }
        };
        return std::make_unique<Watch>(*this);
    }
    void prepareKeystroke() override { ++keystrokesPrepared; }
    Status postPaste(bool terminal, bool waylandWindow, double, std::stop_token) override {
        {
            std::lock_guard lk(m_);
            calls << (terminal ? QStringLiteral("paste terminal") : QStringLiteral("paste")) +
                         (waylandWindow ? QStringLiteral(" wayland") : QString());
            if (pasteError)
                return *pasteError;
        }
        if (onPaste)
            onPaste();
        return Status::success();
    }

private:
    std::mutex m_;
    qint64 changes_ = 1;
};
