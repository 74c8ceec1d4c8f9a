#pragma once
// The QML engine of the program's views, made when a view first needs it and let go again once no
// view has used it for a while: an engine holds its compiled views, their types and a script heap,
// several megabytes that a program resting in the tray has no use for.
//
// Whatever makes objects in the engine holds a Use for as long as they live; the engine goes
// kReleaseDelayMs after the last Use went, unless a new one came meanwhile. A view engine made
// from a given engine (tests, benchmarks with their own) only hands that one out and never lets
// it go. Main thread only.
#include <QObject>

#include <memory>

class QQmlEngine;
class QTimer;
class Theme;
class TextLookup;

class ViewEngine : public QObject {
    Q_OBJECT
public:
    static constexpr int kReleaseDelayMs = 30000;

    // Made on demand and prepared for our views (CommonQml::prepare with theme and texts).
    ViewEngine(Theme& theme, TextLookup& texts, QObject* parent = nullptr);
    // Always the given engine.
    explicit ViewEngine(QQmlEngine& given, QObject* parent = nullptr);
    ~ViewEngine() override;

    class Use {
    public:
        Use() = default;
        ~Use();
        Use(Use&& other) noexcept;
        Use& operator=(Use&& other) noexcept;
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        explicit operator bool() const { return owner_ != nullptr; }
        QQmlEngine& engine() const;

    private:
        friend class ViewEngine;
        explicit Use(ViewEngine* owner) : owner_(owner) {}
        ViewEngine* owner_ = nullptr;
    };

    // Makes the engine when there is none, and keeps it while the Use lives.
    Use use();
    bool exists() const;
    int uses() const { return uses_; }
    void setReleaseDelay(int ms);

signals:
    // The engine is about to go: objects of it still cached somewhere must go first.
    void releasing();
    void released();

private:
    QQmlEngine& make();
    void drop();
    void release();

    Theme* theme_ = nullptr;
    TextLookup* texts_ = nullptr;
    QQmlEngine* given_ = nullptr;
    std::unique_ptr<QQmlEngine> own_;
    int uses_ = 0;
    QTimer* releaseTimer_ = nullptr;
};
