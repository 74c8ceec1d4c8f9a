/*
 * Plain QObjects whose public fields double as QML properties, so a case sets up a page's state by
 * assigning them and reads calls to see what the page asked for. A write through the property
 * system emits the notify signal, but a direct assignment in C++ does not: assign first, then emit
 * the signal, or bindings keep the old value. Most commands only append a line to calls and leave
 * the fields alone; FakeTermsSync also changes its folder. FakeRecentSource is no QObject: it
 * implements the RecentSource interface and holds back the answers to resends.
 */
#pragma once
// Stand-ins for the models the main window's pages observe: their published fields as notifying
// properties of the same names, their commands recorded.
#include "window/my/RecentSource.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

class FakePerm : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showRepair MEMBER showRepair NOTIFY changed)
    Q_PROPERTY(bool micBad MEMBER micBad NOTIFY changed)
    Q_PROPERTY(bool axBad MEMBER axBad NOTIFY changed)
    Q_PROPERTY(bool tapFailed MEMBER tapFailed NOTIFY changed)
    Q_PROPERTY(bool ax MEMBER ax NOTIFY changed)
    Q_PROPERTY(bool dictationOn MEMBER dictationOn NOTIFY changed)
    Q_PROPERTY(bool rechecking MEMBER rechecking NOTIFY changed)
    Q_PROPERTY(bool recheckFailed MEMBER recheckFailed NOTIFY changed)
    Q_PROPERTY(QString repairCommand MEMBER repairCommand NOTIFY changed)
    Q_PROPERTY(bool listenOK MEMBER listenOK NOTIFY changed)
    Q_PROPERTY(QString listenCommand MEMBER listenCommand NOTIFY changed)
    Q_PROPERTY(bool noKeyboard MEMBER noKeyboard NOTIFY changed)
    Q_PROPERTY(bool listenBad MEMBER listenBad NOTIFY changed)
public:
    // The defaults describe a working setup, with no fault flag raised and ax true, so a case sets
    // only what it wants broken.
    bool showRepair = false, micBad = false, axBad = false, tapFailed = false, ax = true, dictationOn = false,
         rechecking = false, recheckFailed = false;
    QString repairCommand = QStringLiteral("switch-accessibility --on");
    bool listenOK = true;
    QString listenCommand;  // set: input monitoring is a group (a Wayland session)
    bool noKeyboard = false, listenBad = false;
    QStringList calls;
    Q_INVOKABLE void fixMic() { calls << QStringLiteral("fixMic"); }
    Q_INVOKABLE void fixAccessibility() { calls << QStringLiteral("fixAccessibility"); }
    Q_INVOKABLE void requestListen() { calls << QStringLiteral("requestListen"); }
signals:
    void changed();
    // Nothing in this class emits it; a case does so itself to play a settings page that did not
    // open.
    void settingsNotOpened(const QString& key);
};

// State only, without commands. After a change to an entry inside raw, changed() has to be emitted
// as for any other field.
class FakeUsage : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap raw MEMBER raw NOTIFY changed)
    Q_PROPERTY(bool online MEMBER online NOTIFY changed)
    Q_PROPERTY(qint64 todayUnits MEMBER todayUnits NOTIFY changed)
public:
    QVariantMap raw;
    bool online = true;
    qint64 todayUnits = 0;
signals:
    void changed();
};

// Each property has its own signal, so emitting one does not re-evaluate bindings that use only
// the other.
class FakeDict : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString lastText MEMBER lastText NOTIFY lastTextChanged)
    Q_PROPERTY(int historyRev MEMBER historyRev NOTIFY historyRevChanged)
public:
    QString lastText;
    int historyRev = 0;
signals:
    void lastTextChanged();
    void historyRevChanged();
};

class FakeAnnounce : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool forced MEMBER forced NOTIFY changed)
    Q_PROPERTY(QString downloadURL MEMBER downloadURL NOTIFY changed)
    Q_PROPERTY(bool hasNotice MEMBER hasNotice NOTIFY changed)
    Q_PROPERTY(QString noticeId MEMBER noticeId NOTIFY changed)
    Q_PROPERTY(bool hasUpdate MEMBER hasUpdate NOTIFY changed)
    Q_PROPERTY(QString updateVersionText MEMBER updateVersionText NOTIFY changed)
    Q_PROPERTY(QStringList updateNotes MEMBER updateNotes NOTIFY changed)
    Q_PROPERTY(bool canUpdate MEMBER canUpdate NOTIFY changed)
    Q_PROPERTY(QObject* links MEMBER links CONSTANT)
public:
    bool forced = false, hasNotice = false, hasUpdate = false, canUpdate = false;
    // Declared CONSTANT, so QML gets no notice of a later change: set it before the page is
    // loaded.
    QObject* links = nullptr;  // a LinkOpener: the download page when no browser opened it
    QString downloadURL, noticeId, updateVersionText;
    QStringList updateNotes;
    // Not a property: QML reaches it only through noticeText(), and assigning it notifies nobody.
    QVariantMap notice;
    QStringList calls;
    // A key that is not in the map gives an empty string.
    Q_INVOKABLE QString noticeText(const QString& key) const { return notice.value(key).toString(); }
    // The argument follows the name after a space: id "n1" is recorded as "markRead n1".
    Q_INVOKABLE void markRead(const QString& id) { calls << QStringLiteral("markRead ") + id; }
    Q_INVOKABLE void openDownloadPage() { calls << QStringLiteral("openDownloadPage"); }
signals:
    void changed();
};

class FakeUpdates : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool available MEMBER available NOTIFY changed)
    Q_PROPERTY(QString newVersion MEMBER newVersion NOTIFY changed)
    Q_PROPERTY(bool dismissed MEMBER dismissed NOTIFY changed)
    Q_PROPERTY(bool checking MEMBER checking NOTIFY changed)
    Q_PROPERTY(QDateTime lastCheck MEMBER lastCheck NOTIFY changed)
    Q_PROPERTY(QString result MEMBER result NOTIFY changed)
    Q_PROPERTY(bool autoChecks MEMBER autoChecks NOTIFY changed)
    Q_PROPERTY(bool autoDownload MEMBER autoDownload NOTIFY changed)
    Q_PROPERTY(bool postponedForRecording MEMBER postponedForRecording NOTIFY changed)
public:
    // canCheck is the one field here without a property. QML reads it by calling
    // canCheckForUpdates(), so a change shows only when that call is made again.
    bool available = false, dismissed = false, checking = false, autoChecks = true, autoDownload = false,
         postponedForRecording = false, canCheck = true;
    QString newVersion, result;
    // Invalid until a case sets it, which stands for no check so far.
    QDateTime lastCheck;
    QStringList calls;
    Q_INVOKABLE bool canCheckForUpdates() const { return canCheck; }
    Q_INVOKABLE void checkNow() { calls << QStringLiteral("checkNow"); }
    // Recorded only: autoDownload keeps its value, and a case that wants the page to follow sets
    // the field and emits changed().
    Q_INVOKABLE void setAutoDownload(const QString& mode) { calls << QStringLiteral("setAutoDownload ") + mode; }
    Q_INVOKABLE void setAutoChecks(bool on) { calls << (on ? QStringLiteral("setAutoChecks on") : QStringLiteral("setAutoChecks off")); }
signals:
    void changed();
};

class FakeTermsSync : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool available MEMBER available NOTIFY availableChanged)
    Q_PROPERTY(QString folder MEMBER folder NOTIFY folderChanged)
public:
    bool available = false;
    QString folder;
    QStringList calls;
    Q_INVOKABLE void setFolder(const QString& f) {
        calls << QStringLiteral("setFolder ") + f;
        // Set before the signal, so a handler that reads folder gets the new value. The signal
        // goes out even when the folder is the same, and available is left as it was.
        folder = f;
        emit folderChanged();
    }
    Q_INVOKABLE void clearFolder() {
        calls << QStringLiteral("clearFolder");
        folder.clear();
        emit folderChanged();
    }
signals:
    void availableChanged();
    void localRevChanged();
    void folderChanged();
};

// Recent rows from a list the test sets; resends wait until the test finishes them.
class FakeRecentSource : public RecentSource {
public:
    std::vector<RecentRow> list;
    QStringList resent;
    // Callbacks of unfinished resends, oldest first, in step with the order of resent until
    // finish() takes one out.
    std::vector<std::function<void(bool)>> waiting;
    bool refuseClear = false;
    int clears = 0;

    std::vector<RecentRow> rows() override { return list; }
    void resend(const QString& file, std::function<void(bool)> done) override {
        resent << file;
        waiting.push_back(std::move(done));
    }
    bool clearAll() override {
        // Refused calls count too; with refuseClear set the list stays as it was and the caller
        // gets false.
        ++clears;
        if (refuseClear)
            return false;
        list.clear();
        return true;
    }
    // Answers the oldest resend: with a and b waiting, finish(true) reports success for a and
    // leaves b. At least one must be waiting, as front() of an empty vector is undefined.
    void finish(bool ok) {
        auto done = std::move(waiting.front());
        // Removed before it is called, so a callback that starts another resend can append to
        // waiting without disturbing this one.
        waiting.erase(waiting.begin());
        done(ok);
    }
};
