#pragma once
// The test dictation at the end of the first-run guide: the user clicks into the test box,
// double-taps Control and speaks; four checks tick as the dictation passes its stages (the hotkey
// fired, sound reached the microphone, a text came back, the text landed in the box), and the
// result line names the first stage not reached.
//
// It watches the dictation controller through its properties "phase" (a map whose "name" is the
// phase), "level" and "lastText", and writes nothing to it. The box is a field of our own window,
// so delivery puts the text into it directly (the inserter's own-window road), never through the
// accessibility bus to this process.
#include <QObject>
#include <QPointer>
#include <QString>

class TryItOnce : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool hot READ hot NOTIFY hotChanged)
    Q_PROPERTY(bool mic READ mic NOTIFY micChanged)
    Q_PROPERTY(bool asr READ asr NOTIFY asrChanged)
    Q_PROPERTY(bool placed READ placed NOTIFY placedChanged)
    Q_PROPERTY(int result READ result NOTIFY placedChanged)

public:
    // The result line's cases, in the order they are tried.
    enum Result { NoHotkey, NoSound, Waiting, AllGood, NotPlaced };
    Q_ENUM(Result)
    static constexpr float kLevelThreshold = 0.3f;  // the level is a float
    static constexpr int kPlacedPrefix = 4;

    // dictation: the controller (or a stand-in with the same properties); startText is its
    // lastText now.
    explicit TryItOnce(QObject* dictation, QObject* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    bool hot() const { return hot_; }
    bool mic() const { return mic_; }
    bool asr() const { return asr_; }
    QString startText() const { return startText_; }
    // The dictated text landed in the box: its first four characters are in it.
    bool placed() const;
    Result result() const;

signals:
    void textChanged();
    void hotChanged();
    void micChanged();
    void asrChanged();
    void placedChanged();  // also whenever the result may have changed

private slots:
    void phaseChanged();
    void levelChanged();
    void lastTextChanged();

private:
    QString lastText() const;

    QPointer<QObject> d_;
    QString text_;
    bool hot_ = false;
    bool mic_ = false;
    bool asr_ = false;
    QString startText_;
};
