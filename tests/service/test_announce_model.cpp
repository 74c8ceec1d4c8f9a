// The announcement model with an injected clock and a scripted feed: the refresh rule (six hours,
// ten minutes, one fetch at a time), the minimum-build gate and its validity window, restarts,
// the notice choice and the read list, and the offer merged with the update manager.
#include "platform/desktop/FakeUrlOpener.h"
#include "platform/foundation/Defaults.h"
#include "platform/updater/FakeUpdaterDriver.h"
#include "service/AnnounceModel.h"
#include "service/AnnounceReadIds.h"
#include "service/UpdateManager.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

#include <cerrno>
#include <condition_variable>
#include <deque>

namespace {

// A feed that answers from a script, one answer per fetch; it can be held until released.
class ScriptedFeed {
public:
    void push(std::optional<QByteArray> body) {
        std::lock_guard<std::mutex> g(m_);
        answers_.push_back(std::move(body));
    }
    void hold(bool on) {
        std::lock_guard<std::mutex> g(m_);
        held_ = on;
        cv_.notify_all();
    }
    int calls() const {
        std::lock_guard<std::mutex> g(m_);
        return calls_;
    }
    AnnounceModel::Fetcher fetcher() {
        return [this](std::stop_token st) -> std::optional<AnnounceFeed::Fetched> {
            std::unique_lock<std::mutex> l(m_);
            ++calls_;
            cv_.wait(l, [&] { return !held_ || st.stop_requested(); });
            if (answers_.empty())
                return std::nullopt;
            std::optional<QByteArray> body = answers_.front();
            answers_.pop_front();
            if (!body)
                return std::nullopt;
            const auto data = AnnounceFeed::parseBody(*body);
            if (!data)
                return std::nullopt;
            return AnnounceFeed::Fetched{*body, *data};
        };
    }

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::optional<QByteArray>> answers_;
    bool held_ = false;
    int calls_ = 0;
};

constexpr double kT0 = 1800000000;  // seconds since 1970

struct Rig {
    Defaults defaults;
    std::shared_ptr<FakeUpdaterDriver> driver = std::make_shared<FakeUpdaterDriver>();
    UpdateManager updates{driver, {}};
    FakeUrlOpener opener;
    ScriptedFeed feed;
    double now = kT0;
    QString language = QStringLiteral("en");
    explicit Rig(const QString& path) : defaults(path) {}
    std::unique_ptr<AnnounceModel> model(const QString& build = QStringLiteral("150")) {
        return std::make_unique<AnnounceModel>(defaults, updates, opener, feed.fetcher(), [this] { return now; }, build,
                                               [this] { return language; });
    }
    // Waits for the fetch that refresh may have started to be handed back.
    static bool settled(AnnounceModel& m) { return TestSupport::waitUntil([&] { return !m.inFlight(); }); }
};

}  // namespace

class AnnounceModelTest : public QObject {
    Q_OBJECT
    int n_ = 0;
    QString freshPath() { return TestSupport::sandboxRoot() + QStringLiteral("/announce-%1/settings.json").arg(++n_); }

private slots:
    void firstLaunchFetchesOnceAtATime() {
        Rig r(freshPath());
        auto m = r.model();
        QSignalSpy spy(m.get(), &AnnounceModel::viewChanged);
        r.feed.hold(true);
        r.feed.push(QByteArray("{\"platform\":\"mac\"}"));
        m->start();
        m->start();
        QVERIFY(TestSupport::waitUntil([&] { return r.feed.calls() == 1; }));
        QVERIFY(m->inFlight());
        m->applicationBecameActive();
        m->applicationBecameActive();
        r.feed.hold(false);
        QVERIFY(Rig::settled(*m));
        QCOMPARE(r.feed.calls(), 1);
        QCOMPARE(spy.count(), 0);  // nothing to show: the initial view stays unpublished
        QCOMPARE(r.defaults.getDouble(AnnounceModel::lastOKKey), std::optional<double>(kT0));
        // A reply without either key renews only lastOK.
        QVERIFY(!r.defaults.contains(AnnounceModel::cacheKey));
        QVERIFY(!r.defaults.contains(AnnounceModel::minKey));
    }

    // A reply just under the size limit is cached outside the settings file, which other
    // settings rewrite; a settings file from before that holds it gives it up; a restart shows it.
    void largeReplyKeptOutOfTheSettingsFile_data() {
        QTest::addColumn<bool>("cachedBefore");  // the settings file of an earlier version holds it
        QTest::newRow("fetched") << false;
        QTest::newRow("in an earlier settings file") << true;
    }
    void largeReplyKeptOutOfTheSettingsFile() {
        QFETCH(bool, cachedBefore);
        QByteArray body = "{\"announcements\":[{\"id\":\"big\",\"title\":\"大\",\"body\":\"";
        body += QByteArray(511000 - body.size(), 'x') + "\"}]}";
        const QString path = freshPath();
        {
            Rig r(path);
            if (cachedBefore) {
                QVERIFY(r.defaults.setMany({{AnnounceModel::cacheKey, body}, {AnnounceModel::lastOKKey, kT0}}));
                QVERIFY(QFileInfo(path).size() > 500000);
            }
            auto m = r.model();
            r.feed.push(body);
            m->start();
            QVERIFY(Rig::settled(*m));
            QCOMPARE(r.feed.calls(), cachedBefore ? 0 : 1);
            QVERIFY(r.defaults.set(QStringLiteral("other"), true));
            QVERIFY2(QFileInfo(path).size() < 2000, qPrintable(QString::number(QFileInfo(path).size())));
        }
        Rig r(path);
        auto m = r.model();
        m->start();
        QVERIFY(Rig::settled(*m));
        QVERIFY(m->view().notice);
        QCOMPARE(m->view().notice->id, QStringLiteral("big"));
        QCOMPARE(r.defaults.getData(AnnounceModel::cacheKey), std::optional<QByteArray>(body));
    }

    // A cache file far over what any reply makes is not read at launch (it would hold the launch
    // up): it is set aside as a damaged one, the feed starts without a cache and fetches.
    void oversizedCacheFileSetAside() {
        const QString path = freshPath();
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        const QString cacheFile = QFileInfo(path).absolutePath() + QStringLiteral("/settings.announce.cache.json");
        {
            // Well-formed: only its size is wrong.
            QByteArray body = "{\"announcements\":[{\"id\":\"huge\",\"title\":\"大\",\"body\":\"";
            body += QByteArray(6 * 1024 * 1024, 'x') + "\"}]}";
            QFile f(cacheFile);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("{\"version\":1,\"values\":{\"announce.cache\":{\"t\":\"x\",\"v\":\"" + body.toBase64() + "\"}}}");
        }
        Rig r(path);
        QVERIFY(!QFile::exists(cacheFile));
        const QStringList aside = QDir(QFileInfo(path).absolutePath())
                                      .entryList({QStringLiteral("settings.announce.cache.json.damaged-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QVERIFY(QFileInfo(QFileInfo(path).absolutePath() + QLatin1Char('/') + aside.first()).size() > 8 * 1024 * 1024);
        QVERIFY2(r.defaults.loadProblems().join(u' ').contains(aside.first()), qPrintable(r.defaults.loadProblems().join(u' ')));
        QVERIFY(!r.defaults.contains(AnnounceModel::cacheKey));
        auto m = r.model();
        r.feed.push(QByteArray("{\"announcements\":[{\"id\":\"fresh\",\"title\":\"新\"}]}"));
        m->start();
        QVERIFY(Rig::settled(*m));
        QCOMPARE(r.feed.calls(), 1);
        QVERIFY(m->view().notice);
        QCOMPARE(m->view().notice->id, QStringLiteral("fresh"));
        // The new reply is cached in a file of its own again, within the limit.
        QVERIFY(QFile::exists(cacheFile));
        Rig again(path);
        QVERIFY(again.defaults.loadProblems().isEmpty());
        QVERIFY(again.defaults.contains(AnnounceModel::cacheKey));
    }

    void refreshRule_data() {
        QTest::addColumn<bool>("firstOK");
        QTest::addColumn<double>("later");
        QTest::addColumn<bool>("fetches");
        QTest::newRow("usable, 6 h minus 1 s") << true << 21599.0 << false;
        QTest::newRow("usable, 6 h") << true << 21600.0 << true;
        QTest::newRow("usable, clock set back") << true << -1.0 << true;
        QTest::newRow("failed, 10 min minus 1 s") << false << 599.0 << false;
        QTest::newRow("failed, 10 min") << false << 600.0 << true;
        QTest::newRow("failed, clock set back") << false << -1.0 << true;
    }
    void refreshRule() {
        QFETCH(bool, firstOK);
        QFETCH(double, later);
        QFETCH(bool, fetches);
        Rig r(freshPath());
        auto m = r.model();
        r.feed.push(firstOK ? std::optional<QByteArray>("{\"announcements\":[]}") : std::nullopt);
        m->start();
        QVERIFY(Rig::settled(*m));
        QCOMPARE(r.feed.calls(), 1);
        r.now = kT0 + later;
        m->applicationBecameActive();
        QVERIFY(Rig::settled(*m));
        QCOMPARE(r.feed.calls(), fetches ? 2 : 1);
    }

    // The six-hour rule survives a restart; the ten-minute rule starts afresh.
    void refreshRuleAcrossRestarts() {
        Rig r(freshPath());
        {
            auto m = r.model();
            r.feed.push(std::nullopt);
            m->start();
            QVERIFY(Rig::settled(*m));
        }
        r.now += 60;
        {
            auto m = r.model();
            r.feed.push(QByteArray("{\"announcements\":[]}"));
            m->start();
            QVERIFY(Rig::settled(*m));
            QCOMPARE(r.feed.calls(), 2);
        }
        r.now += 60;
        auto m = r.model();
        m->start();
        QVERIFY(Rig::settled(*m));
        QCOMPARE(r.feed.calls(), 2);
    }

    void gate_data() {
        QTest::addColumn<QVariant>("storedMin");  // the stored "announce.minBuild"
        QTest::addColumn<double>("age");          // now minus "announce.cacheAt"
        QTest::addColumn<QString>("build");
        QTest::addColumn<bool>("forced");
        QTest::newRow("150 below 200") << QVariant(200.0) << 300.0 << "150" << true;
        QTest::newRow("199.5 below 200") << QVariant(200.0) << 300.0 << "199.5" << true;
        QTest::newRow("200 at 200") << QVariant(200.0) << 300.0 << "200" << false;
        QTest::newRow("201 above 200") << QVariant(200.0) << 300.0 << "201" << false;
        QTest::newRow("exactly 7 days old") << QVariant(200.0) << 604800.0 << "150" << true;
        QTest::newRow("7 days and 1 s old") << QVariant(200.0) << 604801.0 << "150" << false;
        QTest::newRow("1 h ahead") << QVariant(200.0) << -3600.0 << "150" << true;
        QTest::newRow("1 h and 1 s ahead") << QVariant(200.0) << -3601.0 << "150" << false;
        QTest::newRow("negative minimum") << QVariant(-200.0) << 300.0 << "150" << false;
        QTest::newRow("minimum 0") << QVariant(0.0) << 300.0 << "150" << false;
        QTest::newRow("minimum stored as text") << QVariant("200") << 300.0 << "150" << false;
        QTest::newRow("integer minimum") << QVariant(qlonglong(200)) << 300.0 << "150" << true;
        QTest::newRow("build with trailing spaces") << QVariant(200.0) << 300.0 << "150  \t" << true;
        QTest::newRow("build 1.2.3 never gated") << QVariant(200.0) << 300.0 << "1.2.3" << false;
        QTest::newRow("empty build never gated") << QVariant(200.0) << 300.0 << "" << false;
    }
    void gate() {
        QFETCH(QVariant, storedMin);
        QFETCH(double, age);
        QFETCH(QString, build);
        QFETCH(bool, forced);
        Rig r(freshPath());
        r.defaults.set(AnnounceModel::minKey, storedMin);
        r.defaults.set(AnnounceModel::cacheAtKey, kT0 - age);
        r.defaults.set(AnnounceModel::lastOKKey, kT0);  // fresh: no fetch
        auto m = r.model(build);
        m->start();
        QCOMPARE(m->forced(), forced);
        QCOMPARE(m->view().forced, forced);
        QCOMPARE(r.feed.calls(), 0);
    }

    // A feed whose minimum is above this build closes the gate; it stays closed across a restart
    // and without the network, and a later reply with the minimum at 0 opens it at once.
    void gateFromFeedSurvivesRestart() {
        Rig r(freshPath());
        LogTail tail;
        tail.take();
        {
            auto m = r.model();
            r.feed.push(QByteArray("{\"platform\":\"mac\",\"min_version_code_mac\":\"200\",\"announcements\":[]}"));
            QSignalSpy spy(m.get(), &AnnounceModel::viewChanged);
            m->start();
            QVERIFY(Rig::settled(*m));
            QVERIFY(m->forced());
            QCOMPARE(spy.count(), 1);
            QVERIFY(tail.take().contains("公告：更新成功"));
        }
        r.now += 3 * 86400;
        auto m = r.model();
        r.feed.push(std::nullopt);  // no network
        m->start();
        QVERIFY(m->forced());
        QVERIFY(Rig::settled(*m));
        QVERIFY(m->forced());
        QCOMPARE(r.feed.calls(), 2);

        // Announcements without the minimum key leave the gate as it is.
        r.now += 601;
        r.feed.push(QByteArray("{\"platform\":\"mac\",\"announcements\":[{\"id\":\"a\",\"title\":\"t\"}]}"));
        m->applicationBecameActive();
        QVERIFY(Rig::settled(*m));
        QVERIFY(m->forced());
        QVERIFY(m->hasNotice());

        r.now += 21600;
        r.feed.push(QByteArray("{\"platform\":\"mac\",\"min_version_code_mac\":0}"));
        m->applicationBecameActive();
        QVERIFY(Rig::settled(*m));
        QVERIFY(!m->forced());
        QCOMPARE(r.defaults.getDouble(AnnounceModel::minKey), std::optional<double>(0));
        QCOMPARE(r.defaults.getDouble(AnnounceModel::cacheAtKey), std::optional<double>(r.now));
        QVERIFY(!m->hasNotice());  // the cache is now this reply, which has no announcements
    }

    // Hostile or broken replies and caches: nothing crashes, the last good feed stays.
    void badInputKeepsLastGoodFeed() {
        Rig r(freshPath());
        auto m = r.model();
        r.feed.push(QByteArray("{\"platform\":\"mac\",\"min_version_code_mac\":200,\"update_mac\":{\"build\":151,\"version_name\":\"<b>2</b>\"},\"announcements\":[{\"id\":\"n\",\"title\":\"<script>x</script>\\u0000\"}]}"));
        m->start();
        QVERIFY(Rig::settled(*m));
        const AnnounceView good = m->view();
        QVERIFY(good.forced);
        QCOMPARE(m->updateVersionText(), QString("<b>2</b>"));
        QCOMPARE(m->noticeText("title"), QString("<script>x</script>") + QChar(0));
        for (const char* bad : {"[1,2]", "{\"announcements\":", "\"x\"", "null"}) {
            r.now += 601;
            r.defaults.remove(AnnounceModel::lastOKKey);
            r.feed.push(QByteArray(bad));  // the scripted feed refuses what does not parse, as the fetch does
            m->applicationBecameActive();
            QVERIFY(Rig::settled(*m));
            QCOMPARE(m->view(), good);
        }
        // A cache that no longer decodes: no notice, offer or page, but the stored minimum holds.
        r.defaults.set(AnnounceModel::cacheKey, QByteArray("{garbage"));
        r.defaults.set(AnnounceModel::lastOKKey, r.now);
        auto again = r.model();
        again->start();
        QVERIFY(again->forced());
        QVERIFY(!again->hasNotice());
        QVERIFY(!again->view().update);
    }

    void notice() {
        Rig r(freshPath());
        r.defaults.set(AnnounceModel::lastOKKey, kT0);
        r.defaults.set(AnnounceModel::cacheKey, QByteArray("{\"announcements\":[{\"id\":\"i\",\"title\":\"ios only\",\"platforms\":[\"ios\"]},{\"id\":\"all\",\"title\":\"everyone\"},{\"id\":\"m\",\"title_en\":\"for Mac\",\"title\":\"給 Mac\",\"platforms\":[\"Mac\"]},{\"id\":\"e\",\"title\":\"empty list\",\"platforms\":[]}]}"));
        auto m = r.model();
        m->start();
        QCOMPARE(m->noticeId(), QString("all"));
        QSignalSpy spy(m.get(), &AnnounceModel::viewChanged);
        m->markRead("all");
        QCOMPARE(m->noticeId(), QString("m"));
        QCOMPARE(m->noticeText("title"), QString("for Mac"));
        r.language = "zh";
        QCOMPARE(m->noticeText("title"), QString("給 Mac"));
        QCOMPARE(spy.count(), 1);
        m->markRead("m");
        QCOMPARE(m->noticeId(), QString("e"));
        m->markRead("e");
        QVERIFY(!m->hasNotice());
        QVERIFY(!m->needsAttention());
    }

    void readIds() {
        Defaults d(freshPath());
        QCOMPARE(AnnounceReadIds::load(d), QStringList{});
        d.set(AnnounceReadIds::kKey, QStringLiteral("not json"));
        QCOMPARE(AnnounceReadIds::load(d), QStringList{});
        AnnounceReadIds::add(d, "x");
        QCOMPARE(AnnounceReadIds::load(d), QStringList{"x"});
        d.set(AnnounceReadIds::kKey, QStringLiteral("[\"a\",1,\"b\",null]"));
        QCOMPARE(AnnounceReadIds::load(d), (QStringList{"a", "b"}));
        for (int i = 0; i < 200; ++i)
            AnnounceReadIds::add(d, QString::number(i));
        QStringList ids = AnnounceReadIds::load(d);
        QCOMPARE(ids.size(), 200);
        QCOMPARE(ids.first(), QString("0"));  // "a" and "b" went first
        AnnounceReadIds::add(d, "200");
        ids = AnnounceReadIds::load(d);
        QCOMPARE(ids.size(), 200);
        QCOMPARE(ids.first(), QString("1"));
        QCOMPARE(ids.last(), QString("200"));
        AnnounceReadIds::add(d, "5");
        QCOMPARE(AnnounceReadIds::load(d), ids);
        QCOMPARE(*d.getString(AnnounceReadIds::kKey), QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact)));
    }

    void offerMergedWithUpdateManager() {
        Rig r(freshPath());
        r.defaults.set(AnnounceModel::lastOKKey, kT0);
        r.defaults.set(AnnounceModel::cacheKey, QByteArray("{\"platform\":\"mac\",\"update_mac\":{\"build\":151,\"notes_en\":[\"one\"],\"notes\":\"一\"},\"mac_download_url\":\"https://dl.example/app\"}"));
        auto m = r.model("150");
        m->start();
        QVERIFY(m->hasUpdate());
        QCOMPARE(m->updateNotes(), QStringList{"one"});
        QCOMPARE(m->updateVersionText(), QString());  // no name, manager has none either
        QVERIFY(m->needsAttention());

        // Build 151 is not offered 151: the manager's offer decides.
        auto same = r.model("151");
        same->start();
        QVERIFY(!same->view().update);
        QVERIFY(!same->hasUpdate());
        QCOMPARE(same->updateNotes(), QStringList{});
        QSignalSpy offer(same.get(), &AnnounceModel::offerChanged);
        r.driver->delegate->updaterDidFindValidUpdate("3.1");
        QVERIFY(TestSupport::waitUntil([&] { return same->hasUpdate(); }));
        QVERIFY(offer.count() >= 1);
        QCOMPARE(same->updateVersionText(), QString("3.1"));
        QCOMPARE(m->updateVersionText(), QString("3.1"));  // the feed's offer has no name
        r.updates.setDismissed(true);
        QVERIFY(!same->hasUpdate());

        // Update or page: the manager's check when it can, else the download page.
        QVERIFY(same->canUpdate());  // the page
        r.updates.start();
        QVERIFY(same->canUpdate());
        r.driver->canCheck = false;
        QVERIFY(same->canUpdate());
        same->openDownloadPage();
        QCOMPARE(r.opener.opened, QList<QUrl>{QUrl("https://dl.example/app")});
        QCOMPARE(same->links().unopened(), QString());
        // No browser: the page is kept for the card that asked, at the place "download".
        r.opener.failLater = Error(ErrorDomain::posix, ECHILD, QStringLiteral("xdg-open ended with status 3"));
        same->openDownloadPage();
        QVERIFY(TestSupport::waitUntil([&] { return !same->links().unopened().isEmpty(); }));
        QCOMPARE(same->links().unopened(), QString("https://dl.example/app"));
        QCOMPARE(same->links().place(), QString("download"));
    }

    void noDownloadPage() {
        Rig r(freshPath());
        r.defaults.set(AnnounceModel::lastOKKey, kT0);
        r.defaults.set(AnnounceModel::cacheKey, QByteArray("{\"announcements\":[],\"mac_download_url\":\"http://dl.example/app\"}"));
        r.driver->canCheck = false;
        auto m = r.model();
        m->start();
        QVERIFY(!m->canUpdate());
        m->openDownloadPage();
        QVERIFY(r.opener.opened.isEmpty());
    }
};

SHUOJIAN_TEST_MAIN(AnnounceModelTest)
#include "test_announce_model.moc"
