/*
 * Holds the state a QML view binds to and logs what the view calls back. A test changes state
 * through the set_ methods or setPhase; each stores the value and then emits the matching signal,
 * on which bound QML expressions read the field again. In the other direction, the invokable
 * operations append a string to calls and touch no other field, so pressing a button does not move
 * the phase: the test has to do that. The fields are public, but assigning one directly emits
 * nothing and leaves bindings on the old value.
 */
#pragma once
// A stand-in for the dictation controller with its published fields as notifying properties of
// the same names, and the card operations the bar view calls, recorded.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// A write through the property system (QML or setProperty) runs moc's code for MEMBER, which emits
// only when the value differs. The set_ methods emit even for an equal value, so a test can make
// bindings run again without changing anything.
class FakeDictation : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap phase MEMBER phase_ NOTIFY phaseChanged)
    Q_PROPERTY(float level MEMBER level_ NOTIFY levelChanged)
    Q_PROPERTY(double elapsed MEMBER elapsed_ NOTIFY elapsedChanged)
    Q_PROPERTY(QString caption MEMBER caption_ NOTIFY captionChanged)
    Q_PROPERTY(QString lastText MEMBER lastText_ NOTIFY lastTextChanged)
    Q_PROPERTY(QString lastHow MEMBER lastHow_ NOTIFY lastHowChanged)
    Q_PROPERTY(QString doneLabel MEMBER doneLabel_ NOTIFY doneLabelChanged)
    Q_PROPERTY(QString heldNote MEMBER heldNote_ NOTIFY heldNoteChanged)
    Q_PROPERTY(QString chipLabel MEMBER chipLabel_ NOTIFY chipLabelChanged)
    Q_PROPERTY(bool trHint MEMBER trHint_ NOTIFY trHintChanged)
    Q_PROPERTY(int historyRev MEMBER historyRev_ NOTIFY historyRevChanged)
    Q_PROPERTY(int queueCount MEMBER queueCount_ NOTIFY queueCountChanged)
    Q_PROPERTY(bool warming MEMBER warming_ NOTIFY warmingChanged)
    Q_PROPERTY(bool heldNotEditable MEMBER heldNotEditable_ NOTIFY heldNotEditableChanged)
    Q_PROPERTY(bool heldPasted MEMBER heldPasted_ NOTIFY heldPastedChanged)
    Q_PROPERTY(bool heldNoTyping MEMBER heldNoTyping_ NOTIFY heldNoTypingChanged)

public:
    // The map carries a name from the start, so a view that reads phase.name before the first
    // setPhase gets "idle" rather than undefined.
    QVariantMap phase_ = QVariantMap({{QStringLiteral("name"), QStringLiteral("idle")}});
    float level_ = 0.0f;
    double elapsed_ = 0.0;
    QString caption_ = QString();
    QString lastText_ = QString();
    QString lastHow_ = QString();
    QString doneLabel_ = QStringLiteral("已送出");
    QString heldNote_ = QString();
    QString chipLabel_ = QString();
    bool trHint_ = false;
    int historyRev_ = 0;
    int queueCount_ = 0;
    bool warming_ = false;
    bool heldNotEditable_ = true;
    bool heldPasted_ = false;
    bool heldNoTyping_ = false;

    // Entries stay in call order and repeats are kept, so a test can count presses. Nothing in
    // this class empties the list; a test that reuses the object clears it first.
    QStringList calls;  // "pasteHeld:<text>", "copyHeld", "dismissHeld", "resendNow", "flashChipHint"

    // Replaces the whole map, including its name; setPhase is the way in that guarantees a name is
    // there.
    void set_phase(const QVariantMap& v) {
        phase_ = v;
        emit phaseChanged();
    }
    void set_level(const float& v) {
        level_ = v;
        emit levelChanged();
    }
    void set_elapsed(const double& v) {
        elapsed_ = v;
        emit elapsedChanged();
    }
    void set_caption(const QString& v) {
        caption_ = v;
        emit captionChanged();
    }
    void set_lastText(const QString& v) {
        lastText_ = v;
        emit lastTextChanged();
    }
    void set_lastHow(const QString& v) {
        lastHow_ = v;
        emit lastHowChanged();
    }
    void set_doneLabel(const QString& v) {
        doneLabel_ = v;
        emit doneLabelChanged();
    }
    void set_heldNote(const QString& v) {
        heldNote_ = v;
        emit heldNoteChanged();
    }
    void set_chipLabel(const QString& v) {
        chipLabel_ = v;
        emit chipLabelChanged();
    }
    void set_trHint(const bool& v) {
        trHint_ = v;
        emit trHintChanged();
    }
    void set_historyRev(const int& v) {
        historyRev_ = v;
        emit historyRevChanged();
    }
    void set_queueCount(const int& v) {
        queueCount_ = v;
        emit queueCountChanged();
    }
    void set_warming(const bool& v) {
        warming_ = v;
        emit warmingChanged();
    }
    void set_heldNotEditable(const bool& v) {
        heldNotEditable_ = v;
        emit heldNotEditableChanged();
    }
    void set_heldPasted(const bool& v) {
        heldPasted_ = v;
        emit heldPastedChanged();
    }
    void set_heldNoTyping(const bool& v) {
        heldNoTyping_ = v;
        emit heldNoTypingChanged();
    }

    // Works on a copy of the payload and inserts the name last, so it wins over a "name" entry in
    // the payload. With "held" and {text: "abc"} the view sees {name: "held", text: "abc"}; a
    // later setPhase("idle") leaves only the name, with no text carried over.
    void setPhase(const QString& name, const QVariantMap& payload = {}) {
        QVariantMap p = payload;
        p.insert(QStringLiteral("name"), name);
        set_phase(p);
    }

    // Q_INVOKABLE puts these operations in the meta-object; without it QML could not call them by
    // name.
    Q_INVOKABLE void flashChipHint() { calls << QStringLiteral("flashChipHint"); }
    // The text is joined to the entry, so an exact search needs both parts: "pasteHeld:abc" for
    // "abc", and "pasteHeld:" for an empty text.
    Q_INVOKABLE void pasteHeld(const QString& text) { calls << QStringLiteral("pasteHeld:") + text; }
    Q_INVOKABLE void copyHeld() { calls << QStringLiteral("copyHeld"); }
    Q_INVOKABLE void dismissHeld() { calls << QStringLiteral("dismissHeld"); }
    Q_INVOKABLE void resendNow() { calls << QStringLiteral("resendNow"); }

signals:
    void phaseChanged();
    void levelChanged();
    void elapsedChanged();
    void captionChanged();
    void lastTextChanged();
    void lastHowChanged();
    void doneLabelChanged();
    void heldNoteChanged();
    void chipLabelChanged();
    void trHintChanged();
    void historyRevChanged();
    void queueCountChanged();
    void warmingChanged();
    void heldNotEditableChanged();
    void heldPastedChanged();
    void heldNoTypingChanged();
};
