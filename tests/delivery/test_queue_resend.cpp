// Sending queued recordings again, against the stand-in service: one recording (record id,
// output language, script, retries), the background drain, the recent list's resend of one file
// and its clear-all, the queue's cleaning, and a queue folder holding things that are not ours.
#include "delivery/QueueResend.h"
#include "platform/foundation/Defaults.h"
#include "tests/delivery/FsTestUtil.h"
#include "tests/support/CloudTestService.h"
#include "tests/support/FullDisk.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSettings.h"
#include "tests/support/TestSupport.h"
#include "tools/standin/StandIn.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <future>
#include <thread>

#include <sys/stat.h>

using StandIn::Reply;

namespace {

QString freshFolder(const QString& what) {
    return TestSupport::sandboxRoot() + QLatin1Char('/') + what + QLatin1Char('-') +
           QUuid::createUuid().toString(QUuid::WithoutBraces);
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A recording in `dir`, `age` seconds old, with optional sidecars.
QString addRecording(const QString& dir, const QString& name, int age, const QByteArray& rid = {},
                     const QByteArray& tr = {}) {
    const QString path = dir + QLatin1Char('/') + name;
    writeFile(path, QByteArray(2048, 'a'));
    QFile f(path);
    f.open(QIODevice::ReadWrite);
    f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-age), QFileDevice::FileModificationTime);
    if (!rid.isEmpty())
        writeFile(QueueStore::withExtension(path, QStringLiteral("rid")), rid);
    if (!tr.isEmpty())
        writeFile(QueueStore::withExtension(path, QStringLiteral("tr")), tr);
    return path;
}

QStringList names(const QStringList& paths) {
    QStringList out;
    for (const QString& p : paths)
        out << QFileInfo(p).fileName();
    return out;
}

// The file a descriptor of this process writes.
QString fdPath(int fd) { return QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd)); }

// Disk calls under which, while `fails` is set, the history's own file cannot be written though the
// trial file of its check can: the disk fills between the check and the save.
Paths::DiskCalls failingSaves(std::shared_ptr<std::atomic<bool>> fails) {
    Paths::DiskCalls d;
    d.write = [fails](int fd, const char* data, size_t size) -> ssize_t {
        if (*fails && !fdPath(fd).contains(QStringLiteral(".probe"))) {
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, data, size);
    };
    return d;
}

// Holds the service's answers to /transcribe until opened (or destroyed).
class Gate {
public:
    Gate(StandIn::Server& server, QByteArray body, int status = 200)
        : server_(server), open_(promise_.get_future().share()) {
        server_.setResponder("/transcribe", [body, status, open = open_](const StandIn::RecordedRequest&) {
            open.wait();
            return Reply::json(status, body);
        });
    }
    ~Gate() {
        open();
        server_.setResponder("/transcribe", {});
    }
    void open() {
        if (!opened_) {
            opened_ = true;
            promise_.set_value();
        }
    }

private:
    StandIn::Server& server_;
    std::promise<void> promise_;
    std::shared_future<void> open_;
    bool opened_ = false;
};

}  // namespace

class QueueResendTest : public QObject {
    Q_OBJECT

    TestSettings settings;

    std::unique_ptr<CloudTestService> cloud;
    StandIn::Server* server = nullptr;

    struct Rig {
        LogSink log;
        QueueInFlight inFlight;
        std::unique_ptr<QueueStore> queue;
        std::unique_ptr<DictHistory> history;
        std::vector<double> waits;
        std::unique_ptr<QueueResend> resend;
        // Over fresh folders, or (a relaunch) over the queue folder and history file given.
        Rig(CloudClient& client, Defaults& settings, Paths::DiskCalls historyDisk = {},
                     const std::function<void(QueueResend::Env&)>& adjust = {}, const QString& queueDir = {},
                     const QString& historyFile = {}) {
            queue = std::make_unique<QueueStore>(queueDir.isEmpty() ? freshFolder(QStringLiteral("queue")) : queueDir);
            history = std::make_unique<DictHistory>(
                historyFile.isEmpty() ? freshFolder(QStringLiteral("hist")) + QStringLiteral("/history.json") : historyFile,
                historyDisk);
            QueueResend::Env e;
            e.cloud = &client;
            e.queue = queue.get();
            e.inFlight = &inFlight;
            e.history = history.get();
            e.settings = &settings;
            e.log = log.fn();
            e.sleep = [this](std::stop_token, double s) {
                waits.push_back(s);
                return true;
            };
            if (adjust)
                adjust(e);
            resend = std::make_unique<QueueResend>(std::move(e));
        }
        QString dir() const { return queue->dir(); }
        QStringList historyTexts() const {
            QStringList out;
            for (const auto& e : history->load(QDateTime::currentDateTimeUtc()))
                out << e.text;
            return out;
        }
    };

private slots:
    void initTestCase() {
        cloud = std::make_unique<CloudTestService>();
        server = &cloud->server();
    }
    void cleanupTestCase() { cloud.reset(); }
    void init() {
        cloud->reset();
        server->setDefault("/transcribe", Reply::json(200, "{\"text\":\"好\"}"));
        settings.remove(QStringLiteral("language"));
        settings.remove(QStringLiteral("script"));
    }

    // A recording without a usable record id gets a fresh one written beside it before the first
    // attempt, and all three attempts carry it; the recording itself stays for the caller.
    void freshRecordIdForAllAttempts_data() {
        QTest::addColumn<QByteArray>("rid");
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("too short") << QByteArray("abc");
        QTest::newRow("dash") << QByteArray("abcd-efgh-1234");
    }
    void freshRecordIdForAllAttempts() {
        QFETCH(QByteArray, rid);
        Rig rig(cloud->client(), settings);
        const QString rec = addRecording(rig.dir(), QStringLiteral("rec-a.m4a"), 10, rid);
        server->enqueue("/transcribe", Reply::json(503, "{}"));
        server->enqueue("/transcribe", Reply::json(503, "{}"));
        server->enqueue("/transcribe", Reply::json(200, "{\"text\":\"第三次\"}"));
        const auto r = rig.resend->resendQueued(rec, {});
        QVERIFY(r.ok());
        QCOMPARE(r.value(), QStringLiteral("第三次"));
        const std::optional<QString> written = QueueStore::recordId(rec);
        QVERIFY(written.has_value());
        QCOMPARE(written->size(), 20);
        const auto reqs = server->requests("/transcribe");
        QCOMPARE(reqs.size(), std::size_t(3));
        for (std::size_t i = 0; i < reqs.size(); ++i) {
            QCOMPARE(reqs[i].header("X-Rec-Id").value_or(""), written->toUtf8());
            QCOMPARE(reqs[i].header("X-Attempt").value_or(""), QByteArray::number(qint64(i + 1)));
            QCOMPARE(reqs[i].header("X-Multiline").value_or(""), QByteArray("1"));
            for (const char* never : {"X-Segs", "X-Tail-Silent", "X-Spec", "X-Local"})
                QVERIFY2(!reqs[i].header(never).has_value(), never);
        }
        QVERIFY(!reqs[0].header("X-Prev-Err").has_value());
        QCOMPARE(reqs[1].header("X-Prev-Err").value_or(""), QByteArray("http503"));
        QCOMPARE(rig.waits, (std::vector<double>{1.0, 2.0}));
        QVERIFY(QFileInfo::exists(rec));
    }

    // A record id sidecar that is there but cannot be read is not replaced: the resend goes out
    // under a fresh id, and the sidecar holds its own id once it can be read again.
    void unreadableRecordIdIsLeftAsItIs() {
        SHUOJIAN_RUN_WHERE_FILE_MODES_BIND();
        Rig rig(cloud->client(), settings);
        const QString rec = addRecording(rig.dir(), QStringLiteral("rec-b.m4a"), 10, "0123456789abcdef0123");
        const QByteArray ridPath = QFile::encodeName(QueueStore::withExtension(rec, QStringLiteral("rid")));
        QCOMPARE(::chmod(ridPath.constData(), 0), 0);
        const auto r = rig.resend->resendQueued(rec, {});
        QVERIFY(r.ok());
        const auto reqs = server->requests("/transcribe");
        QCOMPARE(reqs.size(), std::size_t(1));
        const QByteArray sent = reqs[0].header("X-Rec-Id").value_or("");
        QCOMPARE(sent.size(), 20);
        QVERIFY(sent != "0123456789abcdef0123");
        QCOMPARE(rig.log.count(QStringLiteral("重送：錄音編號寫不進附檔（13），照樣送出")), 1);
        QCOMPARE(::chmod(ridPath.constData(), 0600), 0);
        QCOMPARE(QueueStore::recordId(rec), std::optional<QString>("0123456789abcdef0123"));
    }

    // The output language and the script of a resent recording. Without a usable ".tr" the
    // recording asked for no translation, and the script is the one any such request takes (here
    // the interface language "en"), not the raw "script" setting.
    void outputLanguageAndScript_data() {
        QTest::addColumn<QByteArray>("tr");
        QTest::addColumn<QByteArray>("outLang");  // empty: no header
        QTest::addColumn<QByteArray>("script");
        QTest::newRow("ja") << QByteArray("ja\n") << QByteArray("ja") << QByteArray("en");
        QTest::newRow("unknown code") << QByteArray("xx") << QByteArray() << QByteArray("en");
        QTest::newRow("junk") << QByteArray("\x01\xff zh") << QByteArray() << QByteArray("en");
        QTest::newRow("none") << QByteArray() << QByteArray() << QByteArray("en");
    }
    void outputLanguageAndScript() {
        QFETCH(QByteArray, tr);
        QFETCH(QByteArray, outLang);
        QFETCH(QByteArray, script);
        settings.set(QStringLiteral("language"), QStringLiteral("en"));
        settings.set(QStringLiteral("script"), QStringLiteral("hans"));
        Rig rig(cloud->client(), settings);
        const QString rec = addRecording(rig.dir(), QStringLiteral("rec-b.m4a"), 10, "abcdef0123456789", tr);
        QVERIFY(rig.resend->resendQueued(rec, {}).ok());
        const auto reqs = server->requests("/transcribe");
        QCOMPARE(reqs.size(), std::size_t(1));
        QCOMPARE(reqs[0].header("X-Rec-Id").value_or(""), QByteArray("abcdef0123456789"));
        QCOMPARE(reqs[0].header("X-Output-Lang").value_or(""), outLang);
        QCOMPARE(reqs[0].header("X-Script").value_or(""), script);
    }

    // A time-out, then success: the second attempt names the time-out.
    void timeOutIsNamedOnTheNextAttempt() {
        Rig rig(cloud->client(), settings, {}, [](QueueResend::Env& e) {
            auto first = std::make_shared<bool>(true);
            e.transcribe = [first, client = e.cloud](const Cloud::TranscribeRequest& r,
                                   std::stop_token st) -> Cloud::Outcome<Cloud::TranscribeResult> {
                if (std::exchange(*first, false))
                    return Error(ErrorDomain::url, -1001, QStringLiteral("timed out"));
                return Cloud::transcribe(*client, r, st);
            };
        });
        const QString rec = addRecording(rig.dir(), QStringLiteral("rec-c.m4a"), 10, "abcdef0123456789");
        QVERIFY(rig.resend->resendQueued(rec, {}).ok());
        const auto reqs = server->requests("/transcribe");
        QCOMPARE(reqs.size(), std::size_t(1));
        QCOMPARE(reqs[0].header("X-Attempt").value_or(""), QByteArray("2"));
        QCOMPARE(reqs[0].header("X-Prev-Err").value_or(""), QByteArray("URLError-1001"));
    }

    // The card's resend of the whole queue: texts in queue order, the recordings that came back
    // removed, the first failure stops it with its status.
    void resendAllStopsAtTheFirstFailure() {
        Rig rig(cloud->client(), settings);
        addRecording(rig.dir(), QStringLiteral("rec-1.m4a"), 30, "aaaaaaaa1");
        addRecording(rig.dir(), QStringLiteral("rec-2.m4a"), 20, "aaaaaaaa2");
        addRecording(rig.dir(), QStringLiteral("rec-3.m4a"), 10, "aaaaaaaa3");
        server->enqueue("/transcribe", Reply::json(200, "{\"text\":\"一\"}"));
        server->enqueue("/transcribe", Reply::json(200, "{\"text\":\"  \\n\"}"));
        server->setDefault("/transcribe", Reply::json(503, "{}"));
        const QueueResend::Summary s = rig.resend->resendAll({});
        QCOMPARE(s.texts, (QStringList{QStringLiteral("一"), QStringLiteral("  \n")}));
        QVERIFY(s.failed);
        QCOMPARE(s.lastError, QStringLiteral("503"));
        QCOMPARE(s.remaining, 1);
        QCOMPARE(names(rig.queue->files()), QStringList{QStringLiteral("rec-3.m4a")});
        QVERIFY(rig.inFlight.snapshot().isEmpty());
        // A recording another sender holds is passed over.
        QVERIFY(rig.inFlight.claim(QStringLiteral("rec-3.m4a")));
        server->clearRequests();
        const QueueResend::Summary s2 = rig.resend->resendAll({});
        QVERIFY(s2.texts.isEmpty() && !s2.failed);
        QCOMPARE(server->count("/transcribe"), 0);
    }

    // The drain over three recordings whose second fails: the first text is in the history and its
    // recording gone, the third is not tried, the end reports one.
    void drainStopsAtTheSecondOfThree() {
        Rig rig(cloud->client(), settings);
        addRecording(rig.dir(), QStringLiteral("rec-1.m4a"), 30, "aaaaaaaa1");
        addRecording(rig.dir(), QStringLiteral("rec-2.m4a"), 20, "aaaaaaaa2");
        addRecording(rig.dir(), QStringLiteral("rec-3.m4a"), 10, "aaaaaaaa3");
        server->enqueue("/transcribe", Reply::json(200, "{\"text\":\"第一段\"}"));
        server->enqueue("/transcribe", Reply::json(400, "{}"));
        std::optional<QueueResend::Drain> ended;
        const QueueResend::Drain d = rig.resend->drain({}, [&](const QueueResend::Drain& x) { ended = x; });
        QVERIFY(d.ran);
        QCOMPARE(d.listed, 3);
        QCOMPARE(d.sent, 1);
        QCOMPARE(server->count("/transcribe"), 2);
        QCOMPARE(rig.historyTexts(), QStringList{QStringLiteral("第一段")});
        QCOMPARE(names(rig.queue->files()), (QStringList{QStringLiteral("rec-2.m4a"), QStringLiteral("rec-3.m4a")}));
        QCOMPARE(rig.log.count(QStringLiteral("佇列：補辨識 3 段")), 1);
        QCOMPARE(rig.log.count(QStringLiteral("最近的聽寫：補送成功（3 字）")), 1);
        // The end runs on the main thread, and the drain counts as running until it has.
        QVERIFY(rig.resend->draining());
        QVERIFY(TestSupport::waitUntil([&] { return ended.has_value(); }));
        QCOMPARE(ended->sent, 1);
        QVERIFY(!rig.resend->draining());
        QVERIFY(rig.inFlight.snapshot().isEmpty());
    }

    // Two drains at once: the second only cleans and returns.
    void twoDrainsAtOnce() {
        Rig rig(cloud->client(), settings);
        addRecording(rig.dir(), QStringLiteral("rec-1.m4a"), 30, "aaaaaaaa1");
        Gate gate(*server, "{\"text\":\"慢\"}");
        bool firstEnded = false;
        rig.resend->drainAsync([&](const QueueResend::Drain&) { firstEnded = true; });
        QVERIFY(server->waitForRequests("/transcribe", 1));
        const QueueResend::Drain second = rig.resend->drain({});
        gate.open();
        QVERIFY(!second.ran);
        QVERIFY(TestSupport::waitUntil([&] { return firstEnded; }));
        QCOMPARE(server->count("/transcribe"), 1);
        QCOMPARE(rig.log.count(QStringLiteral("佇列：補辨識 ")), 1);
        QCOMPARE(rig.historyTexts(), QStringList{QStringLiteral("慢")});
    }

    // While the history can keep nothing (a full disk, a file that is there but cannot be read),
    // no sender makes a request: the drain, the card's resend and the recent list's resend each
    // check what a save needs first, and say what is missing. The state is logged once. Once the
    // history can save again, one drain brings each text, once.
    void nothingIsSentWhileTheHistoryCannotSave_data() {
        QTest::addColumn<QByteArray>("kind");
        QTest::newRow("injected full disk") << QByteArray("injected");
        QTest::newRow("tmpfs full disk") << QByteArray("tmpfs");
        QTest::newRow("unreadable file") << QByteArray("unreadable");
    }
    void nothingIsSentWhileTheHistoryCannotSave() {
        QFETCH(QByteArray, kind);
        const bool unreadable = kind == "unreadable";
        if (unreadable)
            SHUOJIAN_RUN_WHERE_FILE_MODES_BIND();
        FullDisk disk(unreadable ? QByteArray("injected") : kind, freshFolder(QStringLiteral("hist-disk")));
        if (!disk.whyNot().isEmpty())
            QSKIP(qPrintable(disk.whyNot()));
        const QString file = disk.folder() + QStringLiteral("/history/history.json");
        Rig rig(cloud->client(), settings, disk.calls(), {}, {}, file);
        QVERIFY(rig.history->add(QStringLiteral("舊的")));
        const QByteArray native = QFile::encodeName(file);
        if (unreadable)
            QCOMPARE(::chmod(native.constData(), 0), 0);
        else
            QVERIFY(disk.fill());
        addRecording(rig.dir(), QStringLiteral("rec-1.m4a"), 30, "aaaaaaaa1");
        addRecording(rig.dir(), QStringLiteral("rec-2.m4a"), 20, "aaaaaaaa2");
        const FileProblem expected = unreadable
            ? FileProblem{FileProblem::Kind::unreadable, file, {}}
            : FileProblem{FileProblem::Kind::diskFull, QFileInfo(file).absolutePath(), {}};

        const QueueResend::Drain d = rig.resend->drain({});
        QCOMPARE(d.sent, 0);
        QCOMPARE(d.problems.history, std::optional<FileProblem>(expected));
        const QueueResend::Summary all = rig.resend->resendAll({});
        QVERIFY(all.texts.isEmpty());
        QVERIFY(all.failed);
        QCOMPARE(all.remaining, 2);
        QCOMPARE(all.problems.history, std::optional<FileProblem>(expected));
        QueueResend::Problems problems;
        QCOMPARE(rig.resend->resendFile(QStringLiteral("rec-1.m4a"), {}, &problems), std::optional<QString>());
        QCOMPARE(problems.history, std::optional<FileProblem>(expected));
        QCOMPARE(server->count("/transcribe"), 0);
        QCOMPARE(rig.queue->files().size(), 2);
        QCOMPARE(rig.log.count(QStringLiteral("佇列：最近紀錄存不進去（") +
                               QString::number(unreadable ? EACCES : ENOSPC) + QStringLiteral("），先不重送")),
                 1);
        QVERIFY(rig.inFlight.snapshot().isEmpty());
        // Nothing was left beside the history by the checks.
        QCOMPARE(QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList{"history.json"});

        if (unreadable)
            QCOMPARE(::chmod(native.constData(), 0600), 0);
        else
            disk.free();
        QCOMPARE(rig.resend->drain({}).sent, 2);
        QCOMPARE(server->count("/transcribe"), 2);
        QCOMPARE(rig.historyTexts(), (QStringList{QStringLiteral("好"), QStringLiteral("好"), QStringLiteral("舊的")}));
        QVERIFY(rig.queue->files().isEmpty());
        QCOMPARE(rig.history->problem(), std::optional<FileProblem>());
    }

    // A text that came back while the history could not keep it (the disk filled after the check)
    // is handed out once: the card's resend hands it out and keeps it with its recording, and stops
    // there as the drain does. No sender sends for it again nor hands it out again; once the
    // history saves, it goes in without a request, and a relaunch that lost the memory still finds
    // it beside the recording.
    void aTextTheHistoryCouldNotKeepIsHandedOutOnce() {
        auto fails = std::make_shared<std::atomic<bool>>(true);
        Rig rig(cloud->client(), settings, failingSaves(fails));
        const QString first = addRecording(rig.dir(), QStringLiteral("rec-1.m4a"), 30, "aaaaaaaa1");
        const QString second = addRecording(rig.dir(), QStringLiteral("rec-2.m4a"), 20, "aaaaaaaa2");
        server->enqueue("/transcribe", Reply::json(200, "{\"text\":\"一 \"}"));
        server->setDefault("/transcribe", Reply::json(200, "{\"text\":\"二\"}"));

        const QueueResend::Summary s1 = rig.resend->resendAll({});
        QCOMPARE(s1.texts, QStringList{QStringLiteral("一 ")});
        QVERIFY(s1.failed);
        QVERIFY(s1.lastError.isEmpty());
        QVERIFY(s1.problems.history.has_value());
        QCOMPARE(s1.problems.history->kind, FileProblem::Kind::diskFull);
        QCOMPARE(s1.remaining, 1);  // the one handed out is not "not sent"
        QCOMPARE(rig.queue->files().size(), 2);
        QCOMPARE(server->count("/transcribe"), 1);
        QCOMPARE(rig.inFlight.keptText(QStringLiteral("rec-1.m4a")), std::optional<QString>(QStringLiteral("一")));
        QCOMPARE(QueueStore::keptText(first), std::optional<QString>(QStringLiteral("一")));

        // Still failing: nothing is handed out or sent again by any road.
        const QueueResend::Summary s2 = rig.resend->resendAll({});
        QVERIFY(s2.texts.isEmpty());
        QVERIFY(s2.failed && s2.problems.history.has_value());
        QCOMPARE(rig.resend->drain({}).sent, 0);
        QCOMPARE(rig.resend->resendFile(QStringLiteral("rec-1.m4a"), {}), std::optional<QString>());
        QCOMPARE(server->count("/transcribe"), 1);
        QCOMPARE(rig.queue->files().size(), 2);

        // The history saves again: the kept text goes in without a request and is not handed out;
        // the next recording is sent.
        *fails = false;
        const QueueResend::Summary s3 = rig.resend->resendAll({});
        QCOMPARE(s3.stored, 1);
        QCOMPARE(s3.texts, QStringList{QStringLiteral("二")});
        QVERIFY(!s3.failed);
        QCOMPARE(server->count("/transcribe"), 2);
        QCOMPARE(rig.historyTexts(), (QStringList{QStringLiteral("二"), QStringLiteral("一")}));
        QVERIFY(rig.queue->files().isEmpty());
        QVERIFY(!QueueStore::hasKeptText(first) && !QueueStore::hasKeptText(second));
        QCOMPARE(rig.inFlight.keptText(QStringLiteral("rec-1.m4a")), std::optional<QString>());
        QVERIFY(QDir(rig.dir()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    // A kept text found beside its recording after a relaunch goes into the history by every road
    // without a request; the recent list's resend gives it back empty (it was handed out and
    // counted before). One whose ".text" cannot be read is sent again, but still not handed out.
    void aKeptTextGoesInAfterARelaunch_data() {
        QTest::addColumn<QString>("road");
        QTest::newRow("drain") << "drain";
        QTest::newRow("bar resend") << "all";
        QTest::newRow("recent list") << "file";
    }
    void aKeptTextGoesInAfterARelaunch() {
        QFETCH(QString, road);
        Rig rig(cloud->client(), settings);
        const QString kept = addRecording(rig.dir(), QStringLiteral("rec-1.m4a"), 30, "aaaaaaaa1");
        writeFile(QueueStore::withExtension(kept, QStringLiteral("text")), "留下的字");
        const QString odd = addRecording(rig.dir(), QStringLiteral("rec-2.m4a"), 20, "aaaaaaaa2");
        QDir().mkpath(QueueStore::withExtension(odd, QStringLiteral("text")));  // there, but no file to read
        if (road == QLatin1String("drain")) {
            // Both went out before: stored quietly, neither told as newly recognised.
            const QueueResend::Drain d = rig.resend->drain({});
            QCOMPARE(d.stored, 2);
            QCOMPARE(d.sent, 0);
        } else if (road == QLatin1String("all")) {
            const QueueResend::Summary s = rig.resend->resendAll({});
            QVERIFY(s.texts.isEmpty());
            QCOMPARE(s.stored, 2);
            QVERIFY(!s.failed);
        } else {
            QCOMPARE(rig.resend->resendFile(QStringLiteral("rec-1.m4a"), {}), std::optional<QString>(QString()));
            QCOMPARE(rig.resend->resendFile(QStringLiteral("rec-2.m4a"), {}), std::optional<QString>(QString()));
        }
        QCOMPARE(server->count("/transcribe"), 1);  // for the one whose text could not be read
        QCOMPARE(rig.historyTexts(), (QStringList{QStringLiteral("好"), QStringLiteral("留下的字")}));
        QVERIFY(rig.queue->files().isEmpty());
        QDir(QueueStore::withExtension(odd, QStringLiteral("text"))).removeRecursively();
    }

    // A drain that may not send (the service is away, or nothing else waits) stores the texts
    // handed out before and asks the service for nothing: a recording never sent stays, and so
    // does one handed out whose text cannot be read back (it takes a request). The count of
    // recordings handed out follows.
    void aDrainThatSendsNothingOnlyStoresTextsHandedOutBefore() {
        Rig rig(cloud->client(), settings);
        const QString kept = addRecording(rig.dir(), QStringLiteral("rec-1.m4a"), 30, "aaaaaaaa1");
        writeFile(QueueStore::withExtension(kept, QStringLiteral("text")), "留下的字");
        const QString odd = addRecording(rig.dir(), QStringLiteral("rec-2.m4a"), 20, "aaaaaaaa2");
        QDir().mkpath(QueueStore::withExtension(odd, QStringLiteral("text")));  // there, but no file to read
        addRecording(rig.dir(), QStringLiteral("rec-3.m4a"), 10, "aaaaaaaa3");
        QCOMPARE(rig.resend->handedOutCount(), 2);
        const QueueResend::Drain d = rig.resend->drain({}, {}, false);
        QCOMPARE(d.stored, 1);
        QCOMPARE(d.sent, 0);
        QCOMPARE(server->count("/transcribe"), 0);
        QCOMPARE(rig.historyTexts(), QStringList{QStringLiteral("留下的字")});
        QCOMPARE(names(rig.queue->files()), (QStringList{QStringLiteral("rec-2.m4a"), QStringLiteral("rec-3.m4a")}));
        QCOMPARE(rig.resend->handedOutCount(), 1);
        QCOMPARE(rig.log.count(QStringLiteral("佇列：補辨識 2 段")), 0);
        // With sending allowed the rest goes, the one handed out before only into the history.
        const QueueResend::Drain all = rig.resend->drain({});
        QCOMPARE(all.sent + all.stored, 2);
        QCOMPARE(server->count("/transcribe"), 2);
        QVERIFY(rig.queue->files().isEmpty());
        QCOMPARE(rig.resend->handedOutCount(), 0);
        QDir(QueueStore::withExtension(odd, QStringLiteral("text"))).removeRecursively();
    }

    // The disk is full: the text came back and was handed out, but neither the history nor the
    // ".text" beside the recording could be written. The recording's name says it went out, so a
    // relaunch (which lost this run's memory) fetches it again only to store it, never to hand it
    // out a second time.
    void aHandedOutTextIsNotHandedOutAgainAfterARelaunchOnAFullDisk() {
        auto fails = std::make_shared<std::atomic<bool>>(true);
        const auto noRoom = [](QueueResend::Env& e) {
            e.disk.write = [](int, const char*, size_t) -> ssize_t {
                errno = ENOSPC;
                return -1;
            };
        };
        QString queueDir;
        QString historyFile;
        {
            Rig rig(cloud->client(), settings, failingSaves(fails), noRoom);
            queueDir = rig.dir();
            historyFile = rig.history->file();
            addRecording(rig.dir(), QStringLiteral("rec-aaaaaaaa1.m4a"), 30, "aaaaaaaa1");
            const QueueResend::Summary s = rig.resend->resendAll({});
            QCOMPARE(s.texts, QStringList{QStringLiteral("好")});
            QVERIFY(s.failed);
            QCOMPARE(rig.log.count(QStringLiteral("佇列：文字記不進附檔（") + QString::number(ENOSPC)), 1);
            QCOMPARE(names(rig.queue->files()), QStringList{QStringLiteral("rec-aaaaaaaa1.handed.m4a")});
            QVERIFY(!QueueStore::hasKeptText(rig.queue->files().constFirst()));
        }
        {
            // Relaunched, the disk still full.
            Rig rig(cloud->client(), settings, failingSaves(fails), noRoom, queueDir, historyFile);
            const QueueResend::Summary s = rig.resend->resendAll({});
            QVERIFY(s.texts.isEmpty());
            QVERIFY(s.failed);
            QCOMPARE(rig.queue->files().size(), 1);
            QCOMPARE(rig.resend->resendFile(QStringLiteral("rec-aaaaaaaa1.handed.m4a"), {}), std::optional<QString>());
        }
        *fails = false;
        {
            Rig rig(cloud->client(), settings, failingSaves(fails), noRoom, queueDir, historyFile);
            const QueueResend::Summary s = rig.resend->resendAll({});
            QVERIFY(s.texts.isEmpty());
            QVERIFY(!s.failed);
            QCOMPARE(s.stored, 1);
            QCOMPARE(rig.historyTexts(), QStringList{QStringLiteral("好")});
            QVERIFY(rig.queue->files().isEmpty());
            QVERIFY(QDir(rig.dir()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        }
        // Every request of the same recording carried its one record id.
        for (const auto& r : server->requests("/transcribe"))
            QCOMPARE(r.header("X-Rec-Id").value_or(""), QByteArray("aaaaaaaa1"));
    }

    // A ".text" that cannot be a dictation (empty, blank, not UTF-8, longer than any dictation,
    // control characters) is not trusted by any road: the recording counts as handed out, its text
    // is fetched again and stored without being handed out, and the recording stays until the
    // history holds the text.
    void anUntrustedKeptTextIsFetchedAgainAndOnlyStored_data() {
        QTest::addColumn<QString>("road");
        QTest::addColumn<QByteArray>("bytes");
        const QList<QPair<const char*, QByteArray>> damaged{
            {"empty", QByteArray()},
            {"blank", QByteArray(" \n\t ")},
            {"not UTF-8", QByteArray("\xff\xfe garbage \xc3")},
            {"20 MB", QByteArray(20 * 1024 * 1024, 'x')},
            {"NUL bytes", QByteArray(4096, '\0')},
            {"escape", QByteArray("\x1b]0;title\x07字")},
            {"C1 control", QByteArray("字\xc2\x9b" "2J")},
        };
        for (const char* road : {"drain", "all", "file"})
            for (const auto& [what, bytes] : damaged)
                QTest::addRow("%s, %s", road, what) << QString::fromLatin1(road) << bytes;
    }
    void anUntrustedKeptTextIsFetchedAgainAndOnlyStored() {
        QFETCH(QString, road);
        QFETCH(QByteArray, bytes);
        auto fails = std::make_shared<std::atomic<bool>>(true);
        Rig rig(cloud->client(), settings, failingSaves(fails));
        const QString rec = addRecording(rig.dir(), QStringLiteral("rec-aaaaaaaa1.m4a"), 30, "aaaaaaaa1");
        writeFile(QueueStore::withExtension(rec, QStringLiteral("text")), bytes);
        server->setDefault("/transcribe", Reply::json(200, "{\"text\":\" 再取的字 \"}"));
        // What the road handed out: texts for the user, or none.
        const auto run = [&]() -> QStringList {
            if (road == QLatin1String("drain")) {
                const QueueResend::Drain d = rig.resend->drain({});
                if (d.sent > 0)
                    return {QStringLiteral("drain notice")};
                return {};
            }
            if (road == QLatin1String("all"))
                return rig.resend->resendAll({}).texts;
            const QString name = names(rig.queue->files()).value(0);
            const std::optional<QString> got = rig.resend->resendFile(name, {});
            return got && !got->isEmpty() ? QStringList{*got} : QStringList{};
        };
        // The history cannot save: the recording stays, and nothing goes out.
        QVERIFY(run().isEmpty());
        QCOMPARE(rig.queue->files().size(), 1);
        QVERIFY(rig.historyTexts().isEmpty());
        QCOMPARE(server->count("/transcribe"), 1);
        // It saves again: the text fetched anew goes into the history, trimmed, and only there.
        *fails = false;
        QVERIFY(run().isEmpty());
        QCOMPARE(rig.historyTexts(), QStringList{QStringLiteral("再取的字")});
        QVERIFY(rig.queue->files().isEmpty());
        QVERIFY(QDir(rig.dir()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    // The drain keeps texts as the other roads do: trimmed, and a blank one not at all.
    void theDrainTrimsAndKeepsNoBlankText() {
        Rig rig(cloud->client(), settings);
        addRecording(rig.dir(), QStringLiteral("rec-aaaaaaaa1.m4a"), 30, "aaaaaaaa1");
        addRecording(rig.dir(), QStringLiteral("rec-aaaaaaaa2.m4a"), 20, "aaaaaaaa2");
        server->enqueue("/transcribe", Reply::json(200, "{\"text\":\" \\n \"}"));
        server->enqueue("/transcribe", Reply::json(200, "{\"text\":\"  兩邊有空白 \\n\"}"));
        const QueueResend::Drain d = rig.resend->drain({});
        QCOMPARE(d.sent, 1);
        QCOMPARE(rig.historyTexts(), QStringList{QStringLiteral("兩邊有空白")});
        QCOMPARE(QueueStore(rig.dir()).files().size(), 0);
        QCOMPARE(rig.history->load(QDateTime::currentDateTimeUtc()).size(), size_t(1));
    }

    // A recording the drain cannot send is said once a run, however many drains meet it; the
    // drain's count line comes only when something can be sent, and counts only those.
    void aSkippedRecordingIsSaidOncePerRun() {
        Rig rig(cloud->client(), settings);
        const QString held = addRecording(rig.dir(), QStringLiteral("rec-aaaaaaaa1.m4a"), 30, "aaaaaaaa1");
        const QString tr = QueueStore::withExtension(held, QStringLiteral("tr"));
        QVERIFY(QDir().mkpath(tr));
        writeFile(rig.dir() + QStringLiteral("/empty.m4a"), QByteArray());
        for (int i = 0; i < 4; ++i)
            QVERIFY(rig.resend->drain({}).problems.unreadable.has_value());
        QCOMPARE(rig.log.count(QStringLiteral("佇列：略過語言附檔讀不到的錄音（rec-aaaaaaaa1.m4a")), 1);
        QCOMPARE(rig.log.count(QStringLiteral("佇列：略過無法送出的錄音（empty.m4a")), 1);
        QCOMPARE(rig.log.count(QStringLiteral("佇列：補辨識")), 0);
        addRecording(rig.dir(), QStringLiteral("rec-aaaaaaaa2.m4a"), 20, "aaaaaaaa2");
        QCOMPARE(rig.resend->drain({}).sent, 1);
        QCOMPARE(rig.log.all().filter(QStringLiteral("佇列：補辨識 ")), QStringList{QStringLiteral("佇列：補辨識 1 段")});
        QCOMPARE(rig.log.count(QStringLiteral("佇列：略過")), 2);
        // Another run says it again.
        Rig again(cloud->client(), settings, {}, {}, rig.dir());
        again.resend->drain({});
        QCOMPARE(again.log.count(QStringLiteral("佇列：略過語言附檔讀不到的錄音（rec-aaaaaaaa1.m4a")), 1);
        QDir(tr).removeRecursively();
    }

    // A recording whose text was handed out but could not be stored is not "not sent" while the
    // history cannot save: the count leaves it out, and counts it again once the history saves.
    void aHandedOutTextIsNotCountedAsNotSentWhileTheHistoryCannotSave() {
        auto fails = std::make_shared<std::atomic<bool>>(true);
        Rig rig(cloud->client(), settings, failingSaves(fails));
        addRecording(rig.dir(), QStringLiteral("rec-aaaaaaaa1.m4a"), 30, "aaaaaaaa1");
        addRecording(rig.dir(), QStringLiteral("rec-aaaaaaaa2.m4a"), 20, "aaaaaaaa2");
        QCOMPARE(rig.resend->notSentCount(), 2);
        const QueueResend::Summary s = rig.resend->resendAll({});
        QCOMPARE(s.texts.size(), 1);
        QCOMPARE(s.remaining, 1);
        QCOMPARE(rig.resend->notSentCount(), 1);
        QCOMPARE(QueueResend::notSentCount(*rig.queue, &rig.inFlight, rig.history.get()), 1);
        // The same after a relaunch, from the files alone.
        QueueInFlight fresh;
        QCOMPARE(QueueResend::notSentCount(*rig.queue, &fresh, rig.history.get()), 1);
        QCOMPARE(QueueResend::notSentCount(*rig.queue, nullptr, nullptr), 2);
        *fails = false;
        QVERIFY(!rig.history->checkWritable());
        QCOMPARE(rig.resend->notSentCount(), 2);
        // A resend stores it without a request.
        const QueueResend::Summary s2 = rig.resend->resendAll({});
        QCOMPARE(s2.stored, 1);
        QCOMPARE(server->count("/transcribe"), 2);
        QCOMPARE(rig.resend->notSentCount(), 0);
    }

    // A recording whose ".tr" is there but cannot be read asked for an output language that is
    // now unknown: no road sends it (it would come back untranslated); it stays, the others go,
    // and the senders say which file it is.
    void unreadableLanguageSidecarKeepsTheRecording_data() {
        QTest::addColumn<bool>("modes");  // no read permission (else: not a file)
        QTest::newRow("not a file") << false;
        QTest::newRow("no read permission") << true;
    }
    void unreadableLanguageSidecarKeepsTheRecording() {
        QFETCH(bool, modes);
        if (modes)
            SHUOJIAN_RUN_WHERE_FILE_MODES_BIND();
        Rig rig(cloud->client(), settings);
        const QString held = addRecording(rig.dir(), QStringLiteral("rec-1.m4a"), 30, "aaaaaaaa1", modes ? "ja" : "");
        const QString tr = QueueStore::withExtension(held, QStringLiteral("tr"));
        if (modes)
            QCOMPARE(::chmod(QFile::encodeName(tr).constData(), 0), 0);
        else
            QVERIFY(QDir().mkpath(tr));
        addRecording(rig.dir(), QStringLiteral("rec-2.m4a"), 20, "aaaaaaaa2");

        QVERIFY(!rig.resend->resendQueued(held, {}).ok());
        const QueueResend::Drain d = rig.resend->drain({});
        QCOMPARE(d.sent, 1);
        QVERIFY(d.problems.unreadable.has_value());
        QCOMPARE(d.problems.unreadable->kind, FileProblem::Kind::unreadable);
        QCOMPARE(d.problems.unreadable->path, tr);
        const QueueResend::Summary s = rig.resend->resendAll({});
        QVERIFY(s.texts.isEmpty() && !s.failed);
        QCOMPARE(s.problems.unreadable->path, tr);
        QueueResend::Problems problems;
        QCOMPARE(rig.resend->resendFile(QStringLiteral("rec-1.m4a"), {}, &problems), std::optional<QString>());
        QCOMPARE(problems.unreadable->path, tr);
        QCOMPARE(server->count("/transcribe"), 1);
        QCOMPARE(names(rig.queue->files()), QStringList{QStringLiteral("rec-1.m4a")});
        QCOMPARE(rig.log.count(QStringLiteral("佇列：略過語言附檔讀不到的錄音（rec-1.m4a，") +
                               QString::number(modes ? EACCES : EISDIR) + QStringLiteral("），錄音留著")),
                 1);  // once a run, whichever road meets it
        if (modes)
            QCOMPARE(::chmod(QFile::encodeName(tr).constData(), 0600), 0);
        else
            QDir(tr).removeRecursively();
    }

    // The record id of a queued recording travels in its name: without a sidecar every attempt
    // sends the name's id and the crash backup named by it goes once the text is stored. A UUID
    // name whose sidecar cannot be written gets one id made for it, the same on every resend.
    void recordIdFromTheName() {
        const QString backups = freshFolder(QStringLiteral("backups"));
        QVERIFY(QDir().mkpath(backups));
        Rig rig(cloud->client(), settings, {}, [&](QueueResend::Env& e) { e.backupFolder = backups; });
        const QString id = QStringLiteral("0123456789abcdef0123");
        addRecording(rig.dir(), QueueStore::recordingName(id), 30);
        writeFile(backups + QLatin1Char('/') + id + QStringLiteral(".caf"), "caf");
        server->enqueue("/transcribe", Reply::json(503, "{}"));
        QCOMPARE(rig.resend->drain({}).sent, 1);
        const auto reqs = server->requests("/transcribe");
        QCOMPARE(reqs.size(), std::size_t(2));
        for (const auto& r : reqs)
            QCOMPARE(r.header("X-Rec-Id").value_or(""), id.toUtf8());
        QVERIFY(QDir(backups).entryList(QDir::Files).isEmpty());
        QVERIFY(rig.queue->files().isEmpty());

        server->clearRequests();
        server->setDefault("/transcribe", Reply::json(400, "{}"));
        const QString uuid = addRecording(rig.dir(), QStringLiteral("rec-6f1c2d3e-0000-4000-8000-00000000abcd.m4a"), 10);
        QVERIFY(QDir().mkpath(QueueStore::withExtension(uuid, QStringLiteral("rid"))));  // cannot be written
        (void)rig.resend->drain({});
        (void)rig.resend->resendAll({});
        (void)rig.resend->resendFile(QFileInfo(uuid).fileName(), {});
        const auto again = server->requests("/transcribe");
        QCOMPARE(again.size(), std::size_t(3));
        const QByteArray made = again[0].header("X-Rec-Id").value_or("");
        QCOMPARE(made.size(), 20);
        for (const auto& r : again)
            QCOMPARE(r.header("X-Rec-Id").value_or(""), made);
        QDir(QueueStore::withExtension(uuid, QStringLiteral("rid"))).removeRecursively();
    }

    // What the folder may hold besides our recordings: foreign files, an empty recording, a folder
    // and a dangling link with the extension, a name with odd characters, sidecars with junk. Only
    // the sendable recordings are sent and deleted; nothing else is touched but the dangling link,
    // which the pruning takes.
    void badInputInTheQueueFolder() {
        Rig rig(cloud->client(), settings);
        const QString dir = rig.dir();
        writeFile(dir + QStringLiteral("/notes.txt"), "mine");
        writeFile(dir + QStringLiteral("/upper.M4A"), QByteArray(100, 'x'));
        writeFile(dir + QStringLiteral("/empty.m4a"), QByteArray());
        QDir(dir).mkdir(QStringLiteral("folder.m4a"));
        QFile::link(dir + QStringLiteral("/nowhere"), dir + QStringLiteral("/dangling.m4a"));
        const QString odd = addRecording(dir, QStringLiteral("rec-\n\t名 \u202e.m4a"), 5, "\x01junk\xff", "\xfe\x00zz");
        rig.resend->drain({});
        QCOMPARE(server->count("/transcribe"), 1);
        const auto req = server->requests("/transcribe")[0];
        QVERIFY(!req.header("X-Output-Lang").has_value());
        QCOMPARE(req.header("X-Rec-Id").value_or("").size(), 20);
        QVERIFY(!QFileInfo::exists(odd));
        for (const char* kept : {"notes.txt", "upper.M4A", "empty.m4a", "folder.m4a"})
            QVERIFY2(QFileInfo::exists(dir + QLatin1Char('/') + QLatin1String(kept)), kept);
        // A link whose date cannot be read counts as expired, as any such recording does.
        QCOMPARE(rig.log.count(QStringLiteral("佇列：清理 過期（超過 7 天）1 段")), 1);
        QCOMPARE(rig.log.count(QStringLiteral("佇列：略過無法送出的錄音（empty.m4a，空檔）")), 1);
        for (const QString& line : rig.log.all())
            for (const QChar c : line)
                QVERIFY2(c.unicode() >= 0x20 && c != QChar(0x202e), qPrintable(line));
    }

    // The orphan sweep: sidecars whose recording is gone go; sidecars of a recording and foreign
    // files stay. Pruned recordings are logged with their counts.
    void cleanQueueSweepsOrphans() {
        Rig rig(cloud->client(), settings);
        const QString dir = rig.dir();
        const QString kept = addRecording(dir, QStringLiteral("rec-k.m4a"), 10, "aaaaaaaa1", "ja");
        writeFile(dir + QStringLiteral("/rec-gone.rid"), "aaaaaaaa2");
        writeFile(dir + QStringLiteral("/rec-gone.tr"), "ja");
        writeFile(dir + QStringLiteral("/rec-gone.ml"), "");
        writeFile(dir + QStringLiteral("/other.txt"), "x");
        addRecording(dir, QStringLiteral("rec-old.m4a"), 8 * 86400, "aaaaaaaa3");
        addRecording(dir, QStringLiteral("rec-sending.m4a"), 9 * 86400, "aaaaaaaa4");
        QVERIFY(rig.inFlight.claim(QStringLiteral("rec-sending.m4a")));
        rig.resend->cleanQueue();
        QStringList left = QDir(dir).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
        QCOMPARE(left, (QStringList{QStringLiteral("other.txt"), QStringLiteral("rec-k.m4a"), QStringLiteral("rec-k.rid"),
                                    QStringLiteral("rec-k.tr"), QStringLiteral("rec-sending.m4a"),
                                    QStringLiteral("rec-sending.rid")}));
        QVERIFY(QFileInfo::exists(kept));
        QCOMPARE(rig.log.all(), QStringList{QStringLiteral("佇列：清理 過期（超過 7 天）1 段、超過 20 筆 0 段")});
    }

    // The recent list's resend by name: names that are not a queue recording's are refused before
    // any file or request; a good one comes back trimmed, into the history, marked manual while it
    // is sent; one another sender holds gives none without a request.
    void resendFileByName_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("slash") << QStringLiteral("sub/rec-x.m4a");
        QTest::newRow("up") << QStringLiteral("../queue/rec-x.m4a");
        QTest::newRow("dots") << QStringLiteral("rec..m4a");
        QTest::newRow("no suffix") << QStringLiteral("rec-x");
        QTest::newRow("sidecar") << QStringLiteral("rec-x.rid");
        QTest::newRow("suffix only") << QStringLiteral(".m4a");
        QTest::newRow("absolute") << QStringLiteral("/etc/passwd.m4a");
    }
    void resendFileByName() {
        QFETCH(QString, name);
        Rig rig(cloud->client(), settings);
        addRecording(rig.dir(), QStringLiteral("rec-x.m4a"), 10, "aaaaaaaa1");
        QVERIFY(!QueueResend::validRecordingName(name));
        QCOMPARE(rig.resend->resendFile(name, {}), std::optional<QString>());
        QCOMPARE(server->count("/transcribe"), 0);
        QCOMPARE(rig.log.count(QStringLiteral("最近的聽寫：拒絕重送")), 1);
    }
    void resendFileGood() {
        Rig rig(cloud->client(), settings);
        const QString rec = addRecording(rig.dir(), QStringLiteral("rec-x.m4a"), 10, "aaaaaaaa1");
        QSet<QString> manualDuring;
        server->setResponder("/transcribe", [&](const StandIn::RecordedRequest&) {
            manualDuring = rig.resend->manualResends();
            return Reply::json(200, "{\"text\":\" 你好 \\n\"}");
        });
        QCOMPARE(rig.resend->resendFile(QStringLiteral("rec-x.m4a"), {}), std::optional<QString>(QStringLiteral("你好")));
        server->setResponder("/transcribe", {});
        QCOMPARE(manualDuring, QSet<QString>{QStringLiteral("rec-x.m4a")});
        QVERIFY(rig.resend->manualResends().isEmpty());
        QVERIFY(rig.inFlight.snapshot().isEmpty());
        QVERIFY(!QFileInfo::exists(rec));
        QCOMPARE(rig.historyTexts(), QStringList{QStringLiteral("你好")});
        QCOMPARE(rig.log.count(QStringLiteral("最近的聽寫：重送成功（2 字）")), 1);

        // Held by another sender: it waits for that send and sends nothing itself; stopped while
        // waiting: none.
        addRecording(rig.dir(), QStringLiteral("rec-y.m4a"), 10, "aaaaaaaa2");
        QVERIFY(rig.inFlight.claim(QStringLiteral("rec-y.m4a")));
        server->clearRequests();
        std::stop_source quit;
        auto waiting = std::async(std::launch::async, [&] { return rig.resend->resendFile(QStringLiteral("rec-y.m4a"), quit.get_token()); });
        QVERIFY(TestSupport::waitUntil([&] { return rig.resend->manualResends().contains(QStringLiteral("rec-y.m4a")); }));
        quit.request_stop();
        QCOMPARE(waiting.get(), std::optional<QString>());
        QCOMPARE(server->count("/transcribe"), 0);
        QVERIFY(rig.resend->manualResends().isEmpty());
        // Gone: none.
        QCOMPARE(rig.resend->resendFile(QStringLiteral("rec-z.m4a"), {}), std::optional<QString>());
        // A failure: none, logged with the error's text, the recording stays.
        rig.inFlight.release(QStringLiteral("rec-y.m4a"));
        server->setDefault("/transcribe", Reply::json(400, "{}"));
        QCOMPARE(rig.resend->resendFile(QStringLiteral("rec-y.m4a"), {}), std::optional<QString>());
        QCOMPARE(rig.log.count(QStringLiteral("最近的聽寫：重送失敗（")), 1);
        QCOMPARE(rig.queue->files().size(), 1);
    }

    // The recent list's resend of a recording the drain is sending: shown as being resent (a
    // manual resend) while the drain's send runs, and that send's outcome is its own: success
    // when the text came back (in the history, nothing sent a second time), failure otherwise.
    void resendFileWhileTheDrainSendsIt_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("the drain gets the text") << 200;
        QTest::newRow("the drain fails") << 400;
    }
    void resendFileWhileTheDrainSendsIt() {
        QFETCH(int, status);
        Rig rig(cloud->client(), settings);
        const QString name = QStringLiteral("rec-d.m4a");
        const QString rec = addRecording(rig.dir(), name, 10, "aaaaaaaa4");
        Gate gate(*server, "{\"text\":\"抽屜裡的字\"}", status);
        bool drained = false;
        rig.resend->drainAsync([&](const QueueResend::Drain&) { drained = true; });
        QVERIFY(server->waitForRequests("/transcribe", 1));
        std::optional<std::optional<QString>> outcome;
        rig.resend->resendFileAsync(name, [&](std::optional<QString> text, QueueResend::Problems) { outcome = text; });
        QVERIFY(TestSupport::waitUntil([&] { return rig.resend->manualResends().contains(name); }));
        const std::vector<RecentRow> rows =
            RecentRows::merge({}, rig.resend->queuedRecordings(), rig.inFlight.snapshot(), rig.resend->manualResends(),
                              double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows[0].kind, RecentRow::Kind::resending);
        gate.open();
        QVERIFY(TestSupport::waitUntil([&] { return outcome.has_value() && drained; }));
        QCOMPARE(server->count("/transcribe"), 1);
        QVERIFY(rig.resend->manualResends().isEmpty());
        if (status == 200) {
            QCOMPARE(*outcome, std::optional<QString>(QString()));
            QCOMPARE(rig.historyTexts(), QStringList{QStringLiteral("抽屜裡的字")});
            QVERIFY(!QFileInfo::exists(rec));
        } else {
            QCOMPARE(*outcome, std::optional<QString>());
            QVERIFY(QFileInfo::exists(rec));
        }
    }

    // Whichever road brings a queued recording its text, a crash backup of the same take (named by
    // its record id) goes with the recording, so no recovery queues it again; other backups stay.
    void storedTextTakesTheBackupAlong_data() {
        QTest::addColumn<QString>("road");
        QTest::newRow("drain") << "drain";
        QTest::newRow("bar resend") << "all";
        QTest::newRow("recent list") << "file";
    }
    void storedTextTakesTheBackupAlong() {
        QFETCH(QString, road);
        const QString backups = freshFolder(QStringLiteral("backups"));
        QVERIFY(QDir().mkpath(backups));
        Rig rig(cloud->client(), settings, {}, [&](QueueResend::Env& e) { e.backupFolder = backups; });
        addRecording(rig.dir(), QStringLiteral("rec-k.m4a"), 10, "0123456789abcdef0123");
        writeFile(backups + QStringLiteral("/0123456789abcdef0123.caf"), "caf");
        writeFile(backups + QStringLiteral("/fedcba98765432100123.caf"), "caf");
        if (road == QLatin1String("drain"))
            QCOMPARE(rig.resend->drain({}).sent, 1);
        else if (road == QLatin1String("all"))
            QCOMPARE(rig.resend->resendAll({}).texts.size(), 1);
        else
            QVERIFY(rig.resend->resendFile(QStringLiteral("rec-k.m4a"), {}).has_value());
        QVERIFY(rig.queue->files().isEmpty());
        QCOMPARE(QDir(backups).entryList(QDir::Files), QStringList{QStringLiteral("fedcba98765432100123.caf")});
        QCOMPARE(rig.historyTexts(), QStringList{QStringLiteral("好")});
    }

    // Clear-all refuses while a finish (or any sender) holds a recording, and while a drain runs;
    // otherwise empties the history and the queue.
    void clearAllRefusesWhileSending() {
        Rig rig(cloud->client(), settings);
        QVERIFY(rig.history->add(QStringLiteral("舊的")));
        addRecording(rig.dir(), QStringLiteral("rec-1.m4a"), 10, "aaaaaaaa1");
        QVERIFY(rig.inFlight.claim(QStringLiteral("rec-finishing.m4a")));  // a finish between claim and move
        QVERIFY(rig.resend->clearHistoryAndQueue());
        QCOMPARE(rig.queue->files().size(), 1);
        QCOMPARE(rig.historyTexts(), QStringList{QStringLiteral("舊的")});
        rig.inFlight.release(QStringLiteral("rec-finishing.m4a"));

        Gate gate(*server, "{\"text\":\"慢\"}");
        bool ended = false;
        rig.resend->drainAsync([&](const QueueResend::Drain&) { ended = true; });
        QVERIFY(server->waitForRequests("/transcribe", 1));
        const bool refused = rig.resend->clearHistoryAndQueue();
        gate.open();
        QVERIFY(refused);
        QVERIFY(TestSupport::waitUntil([&] { return ended; }));

        addRecording(rig.dir(), QStringLiteral("rec-2.m4a"), 10, "aaaaaaaa2");
        QVERIFY(!rig.resend->clearHistoryAndQueue());
        QVERIFY(rig.queue->files().isEmpty());
        QVERIFY(rig.historyTexts().isEmpty());
        QCOMPARE(rig.log.count(QStringLiteral("最近的聽寫：已清除全部（含佇列錄音）")), 1);
    }

    // Clear-all takes the crash backups of the takes it deletes (a take whose file could not be
    // finished keeps its backup while queued): otherwise the next launch's recovery would queue
    // a cleared recording again. Backups of no queued take are not clear-all's to delete.
    void clearAllTakesTheBackupsAlong() {
        const QString backups = freshFolder(QStringLiteral("backups"));
        QVERIFY(QDir().mkpath(backups));
        Rig rig(cloud->client(), settings, {}, [&](QueueResend::Env& e) { e.backupFolder = backups; });
        addRecording(rig.dir(), QStringLiteral("rec-1.m4a"), 10, "0123456789abcdef0123");
        addRecording(rig.dir(), QStringLiteral("rec-aaaaaaaaaaaaaaaaaaaa.m4a"), 20);
        for (const char* id : {"0123456789abcdef0123", "aaaaaaaaaaaaaaaaaaaa", "fedcba98765432100123"})
            writeFile(backups + QLatin1Char('/') + QLatin1String(id) + QStringLiteral(".caf"), "caf");
        QVERIFY(!rig.resend->clearHistoryAndQueue());
        QVERIFY(rig.queue->files().isEmpty());
        QCOMPARE(QDir(backups).entryList(QDir::Files), QStringList{QStringLiteral("fedcba98765432100123.caf")});
    }

    // Clear-all over a damaged history keeps no copy of what was cleared: neither the one an
    // earlier save kept nor one of the damaged file as the clearing found it. The queue's cleaning
    // drops a kept copy once the texts it may hold are past the history's day.
    void clearAllLeavesNoCopyOfTheHistory() {
        Rig rig(cloud->client(), settings);
        const QString file = rig.history->file();
        QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
        writeFile(file, R"([{"t":1773144000,"n":1,"text":"一"},{"bad":1}])");
        QVERIFY(rig.history->add(QStringLiteral("二")));
        QCOMPARE(rig.history->keptCopies().size(), 1);
        rig.resend->cleanQueue();
        QCOMPARE(rig.history->keptCopies().size(), 1);  // still within its day
        writeFile(file, R"([{"t":1773144000,"n":1,"text":"三"},{"bad":2}])");
        addRecording(rig.dir(), QStringLiteral("rec-1.m4a"), 10, "aaaaaaaa1");
        QVERIFY(!rig.resend->clearHistoryAndQueue());
        QVERIFY(rig.queue->files().isEmpty());
        QVERIFY(rig.historyTexts().isEmpty());
        QCOMPARE(QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(file).fileName()});

        writeFile(file, R"([{"bad":3}])");
        QVERIFY(rig.history->add(QStringLiteral("四")));
        QCOMPARE(rig.history->keptCopies().size(), 1);
        QVERIFY(FsTestUtil::setMTime(rig.history->keptCopies().first(), QDateTime::currentDateTimeUtc().addSecs(-86401)));
        rig.resend->cleanQueue();
        QVERIFY(rig.history->keptCopies().isEmpty());
    }

    // A sender that starts while clear-all is under way (here: while it saves the history) either
    // finds the recording claimed, or holds it and keeps it: clear-all never deletes a recording
    // someone else is sending.
    void clearAllNeverDeletesAClaimedRecording() {
        QueueInFlight* inFlight = nullptr;
        QString claimedBySender;
        Paths::DiskCalls disk;
        disk.write = [&](int fd, const char* data, size_t size) -> ssize_t {
            if (inFlight && inFlight->claim(QStringLiteral("rec-1.m4a")))
                claimedBySender = QStringLiteral("rec-1.m4a");
            return ::write(fd, data, size);
        };
        Rig rig(cloud->client(), settings, disk);
        inFlight = &rig.inFlight;
        const QString rec = addRecording(rig.dir(), QStringLiteral("rec-1.m4a"), 10, "aaaaaaaa1");
        const bool refused = rig.resend->clearHistoryAndQueue();
        if (!claimedBySender.isEmpty())
            QVERIFY2(QFileInfo::exists(rec), "deleted a recording another sender held");
        else
            QVERIFY(!refused && !QFileInfo::exists(rec));
        QVERIFY(!rig.inFlight.contains(QStringLiteral("rec-1.m4a")) || !claimedBySender.isEmpty());
    }
};

SHUOJIAN_GUI_TEST_MAIN(QueueResendTest)
#include "test_queue_resend.moc"
