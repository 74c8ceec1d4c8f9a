#pragma once
// The shared model of the announcement feed. It keeps the last useful reply in the settings so
// that it survives restarts, decides when to ask the service again (six hours after a usable
// reply, ten minutes after a failed attempt), and publishes AnnounceView, whose `forced` closes
// the dictation while this build is below the service's minimum.
#include "common/LinkOpener.h"
#include "service/AnnounceFeed.h"
#include "service/AnnounceView.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class Defaults;
class Task;
class UpdateManager;
class UrlOpener;

class AnnounceModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool forced READ forced NOTIFY viewChanged)
    Q_PROPERTY(QString downloadURL READ downloadURLText NOTIFY viewChanged)
    Q_PROPERTY(bool hasNotice READ hasNotice NOTIFY viewChanged)
    Q_PROPERTY(QString noticeId READ noticeId NOTIFY viewChanged)
    // The merged update offer of the feed and the update manager.
    Q_PROPERTY(bool hasUpdate READ hasUpdate NOTIFY offerChanged)
    Q_PROPERTY(QString updateVersionText READ updateVersionText NOTIFY offerChanged)
    Q_PROPERTY(QStringList updateNotes READ updateNotes NOTIFY offerChanged)
    Q_PROPERTY(bool needsAttention READ needsAttention NOTIFY offerChanged)
    Q_PROPERTY(bool canUpdate READ canUpdate NOTIFY offerChanged)
    // The download page when no browser could open it (place "download"), for the card to show.
    Q_PROPERTY(QObject* links READ linksObject CONSTANT)

public:
    using Fetcher = std::function<std::optional<AnnounceFeed::Fetched>(std::stop_token)>;

    static inline const QString cacheKey = QStringLiteral("announce.cache");
    static inline const QString cacheAtKey = QStringLiteral("announce.cacheAt");
    static inline const QString minKey = QStringLiteral("announce.minBuild");
    static inline const QString lastOKKey = QStringLiteral("announce.lastOK");
    static constexpr double kFreshFor = 21600;   // a usable reply holds fetches off this long
    static constexpr double kRetryAfter = 600;   // an attempt holds the next one off this long
    static constexpr double kValidAhead = 3600;  // the stored minimum's time may be this far ahead
    static constexpr double kValidFor = 604800;  // and this long behind

    // fetch runs on a worker task; clock gives seconds since 1970; build is this program's build
    // text (default: the build setting); language gives the interface language for the notes.
    AnnounceModel(Defaults& defaults, UpdateManager& updates, UrlOpener& opener, Fetcher fetch,
                  std::function<double()> clock = {}, QString build = {}, std::function<QString()> language = {},
                  QObject* parent = nullptr);
    ~AnnounceModel() override;

    const AnnounceView& view() const { return view_; }
    bool forced() const { return view_.forced; }
    QString downloadURLText() const { return view_.downloadURL.value_or(QString()); }
    bool hasNotice() const { return view_.notice.has_value(); }
    QString noticeId() const { return view_.notice ? view_.notice->id : QString(); }
    // The notice's text under "title" or "body" in the interface language, plain text.
    Q_INVOKABLE QString noticeText(const QString& key) const;

    // Once: loads the stored reply, applies it, watches activations, refreshes.
    void start();
    // Fetches when the refresh rule allows, else only applies.
    Q_INVOKABLE void refresh();
    // The fetch's continuation, with its optional result.
    void didFetch(std::optional<AnnounceFeed::Fetched> result);
    // Recomputes the view and publishes it when it changed.
    Q_INVOKABLE void apply();
    // The notice card's dismissal: remembers the id, then applies.
    Q_INVOKABLE void markRead(const QString& id);
    // The application became active.
    void applicationBecameActive() { refresh(); }

    std::optional<double> currentBuild() const { return build_; }
    // The build text read as a number: trimmed of spaces and tabs, a complete C-locale literal.
    static std::optional<double> parseBuild(const QString& text);

    bool hasUpdate() const;
    QString updateVersionText() const;
    QStringList updateNotes() const;
    bool needsAttention() const;
    bool canUpdate() const;
    // Opens the download page in the browser (https addresses only); when no browser could be
    // opened, links() holds its address at the place "download".
    Q_INVOKABLE void openDownloadPage();
    LinkOpener& links() { return links_; }
    QObject* linksObject() { return &links_; }

    bool inFlight() const { return inFlight_; }
    bool started() const { return started_; }

signals:
    void viewChanged();
    void offerChanged();

private:
    Defaults& defaults_;
    UpdateManager& updates_;
    LinkOpener links_;
    Fetcher fetch_;
    std::function<double()> clock_;
    std::optional<double> build_;
    std::function<QString()> language_;
    QPointer<AnnounceModel> self_;

    AnnounceView view_;
    std::optional<AnnounceData> data_;
    double storedMin_ = 0;
    std::optional<double> savedAt_;
    bool inFlight_ = false;
    std::optional<double> lastAttempt_;
    bool started_ = false;
    QMetaObject::Connection activeObs_;
    std::shared_ptr<Task> task_;
};
