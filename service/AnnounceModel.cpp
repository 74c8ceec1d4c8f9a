/*
 * Keeps the last feed reply and the minimum build, and derives from them the view that the
 * interface shows. refresh runs the fetcher on a task, whose result comes back through onMain to
 * didFetch; that stores what is useful and calls apply, the one place that replaces the view. The
 * minimum is held apart from the reply, with its own time, so a reply that lacks it does not erase
 * it. start loads the stored state first and then refreshes, now and at each activation.
 */
#include "service/AnnounceModel.h"

#include "common/L10n.h"
#include "common/MicLog.h"
#include "platform/foundation/AppInfo.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/SystemLog.h"
#include "service/AnnounceReadIds.h"
#include "service/UpdateManager.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QUrl>

#include <cmath>

AnnounceModel::AnnounceModel(Defaults& defaults, UpdateManager& updates, UrlOpener& opener, Fetcher fetch,
                             std::function<double()> clock, QString build, std::function<QString()> language,
                             QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      updates_(updates),
      links_(opener, [](const QString& line) { SystemLog::write(QStringLiteral("announce"), line); }),
      fetch_(std::move(fetch)),
      clock_(std::move(clock)),
      language_(std::move(language)),
      self_(this) {
    if (!clock_)
        clock_ = [] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
    if (!language_)
        language_ = [] { return L10n::currentLanguage(); };
    // Only a null text selects the program's own build number. An empty or unreadable text leaves
    // build_ without a value, and apply then neither forces nor offers an update.
    build_ = parseBuild(build.isNull() ? AppInfo::buildNumber() : build);
    // The raw reply may be half a megabyte: in a file of its own, every other setting would
    // otherwise rewrite it.
    defaults_.keepApart(cacheKey);
    // The merged offer follows the update manager too.
    for (auto sig : {&UpdateManager::availableChanged, &UpdateManager::dismissedChanged,
                     &UpdateManager::newVersionChanged})
        connect(&updates_, sig, this, &AnnounceModel::offerChanged);
}

AnnounceModel::~AnnounceModel() {
    // The task is waited for, so no fetch runs on after the model is gone. A result already queued
    // for the main thread finds the QPointer cleared and is discarded.
    if (task_) {
        task_->cancel();
        task_->wait();
    }
}

std::optional<double> AnnounceModel::parseBuild(const QString& text) { return AnnounceFeed::parseFiniteNumber(text); }

void AnnounceModel::start() {
    if (started_)
        return;
    started_ = true;
    if (const auto cache = defaults_.getData(cacheKey))
        data_ = AnnounceFeed::parseBody(*cache);
    const double at = defaults_.getDouble(cacheAtKey).value_or(0);
    savedAt_ = at > 0 ? std::optional<double>(at) : std::nullopt;
    storedMin_ = defaults_.getDouble(minKey).value_or(0);
    // Applied before the network is asked, so a stored minimum takes effect at once, even offline.
    apply();
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        disconnect(activeObs_);
        activeObs_ = connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
            if (s == Qt::ApplicationActive)
                applicationBecameActive();
        });
    }
    refresh();
}

void AnnounceModel::refresh() {
    const double lastOKValue = defaults_.getDouble(lastOKKey).value_or(0);
    const std::optional<double> lastOK = lastOKValue > 0 ? std::optional<double>(lastOKValue) : std::nullopt;
    const double now = clock_();
    // A time in the future (the clock was set back) holds nothing off.
    const auto within = [now](const std::optional<double>& t, double span) {
        return t && now - *t >= 0 && now - *t < span;
    };
    // Applying is still needed when no fetch starts, because the stored minimum expires with the
    // clock alone. A reply 21599 seconds old holds the fetch off, one of 21600 does not.
    // lastAttempt_ lives in memory only, so a restart forgets a failed attempt.
    if (inFlight_ || within(lastOK, kFreshFor) || within(lastAttempt_, kRetryAfter)) {
        apply();
        return;
    }
    inFlight_ = true;
    lastAttempt_ = now;
    if (task_)
        task_->wait();  // finished already: its result has been handed over
    // The task works on copies and touches no member; the model is reached only in the
    // continuation, after the pointer is tested.
    Fetcher fetch = fetch_;
    QPointer<AnnounceModel> self = self_;
    task_ = Task::run([fetch, self](std::stop_token st) {
        std::optional<AnnounceFeed::Fetched> result = fetch ? fetch(st) : std::nullopt;
        onMain([self, result = std::move(result)]() mutable {
            if (self)
                self->didFetch(std::move(result));
        });
    });
}

// A failure changes no stored value, so the previous reply stays in use and the retry delay counts
// from the start of the attempt.
void AnnounceModel::didFetch(std::optional<AnnounceFeed::Fetched> result) {
    inFlight_ = false;
    if (result) {
        const double now = clock_();
        // Written for every successful reply, even one with nothing to keep, so that such a reply
        // also holds fetches off.
        defaults_.set(lastOKKey, now);
        const AnnounceData& d = result->data;
        if (d.hasMinKey || d.hasAnnouncements) {
            defaults_.set(cacheKey, result->raw);
            data_ = d;
        }
        if (d.hasMinKey) {
            storedMin_ = d.minBuild;
            savedAt_ = now;
            defaults_.set(minKey, storedMin_);
            defaults_.set(cacheAtKey, now);
        }
        MicLog::write(QStringLiteral("公告：更新成功"));
    }
    apply();
}

void AnnounceModel::apply() {
    const AnnounceData d = data_.value_or(AnnounceData{});
    const double m = std::isnan(storedMin_) || storedMin_ < 0 ? 0 : storedMin_;
    const double now = clock_();
    // Both ends are included. A minimum saved at 1000000 is valid from 996400 to 1604800; outside
    // that window it no longer forces anything.
    const bool valid = savedAt_ && now - *savedAt_ >= -kValidAhead && now - *savedAt_ <= kValidFor;

    AnnounceView v;
    // Strictly below: with a minimum of 42, build 41 is closed and build 42 is not.
    v.forced = valid && m > 0 && build_ && *build_ < m;
    if (d.update && build_ && *build_ < d.update->build)
        v.update = d.update;
    // The first unread item for this platform, in feed order, becomes the notice. Platform names
    // are compared without regard to case here.
    for (const AnnounceItem& item : d.items) {
        bool forMac = !item.platforms || item.platforms->isEmpty();
        if (!forMac)
            for (const QString& p : *item.platforms)
                forMac = forMac || p.toLower() == QLatin1String("mac");
        if (!forMac)
            continue;
        if (AnnounceReadIds::load(defaults_).contains(item.id))
            continue;
        v.notice = item;
        break;
    }
    v.downloadURL = d.downloadURL;
    if (v == view_)
        return;
    // The view is replaced before the signals, so that slots reading the getters get the new
    // values. The offer getters depend on the view too, hence the second signal.
    view_ = std::move(v);
    emit viewChanged();
    emit offerChanged();
}

// Applying again brings up the next unread item, if there is one.
void AnnounceModel::markRead(const QString& id) {
    AnnounceReadIds::add(defaults_, id);
    apply();
}

QString AnnounceModel::noticeText(const QString& key) const {
    return view_.notice ? view_.notice->text(key, language_()) : QString();
}

// An offer in the feed counts even when the update manager's own was dismissed.
bool AnnounceModel::hasUpdate() const {
    if (view_.update)
        return true;
    return updates_.available() && !updates_.dismissed();
}

QString AnnounceModel::updateVersionText() const {
    if (view_.update && !view_.update->name.isEmpty())
        return view_.update->name;
    return updates_.newVersion();
}

QStringList AnnounceModel::updateNotes() const {
    return view_.update ? AnnounceUpdate::notesFor(view_.update->notes, language_()) : QStringList();
}

bool AnnounceModel::needsAttention() const { return hasUpdate() || view_.notice.has_value(); }

// Either route is enough: a started update manager that can check, or a download page to open.
bool AnnounceModel::canUpdate() const {
    if (updates_.started() && updates_.canCheckForUpdates())
        return true;
    return view_.downloadURL.has_value();
}

void AnnounceModel::openDownloadPage() {
    if (!view_.downloadURL)
        return;
    // The feed admits only https pages; checked again here, since the opener also takes http.
    const QUrl url(*view_.downloadURL, QUrl::StrictMode);
    if (!AnnounceFeed::isHTTPSURL(*view_.downloadURL) || !url.isValid())
        return;
    links_.open(url.toString(QUrl::FullyEncoded), QStringLiteral("download"));
}
