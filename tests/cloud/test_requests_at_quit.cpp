// /commit and /trace go on the shared session, which has no total limit: a reply that trickles in
// a byte at a time must neither hold up the other requests nor outlive the program. A test program
// of its own, because ending the requests ends the process-wide sessions for good.
#include "cloud/Cloud.h"
#include "cloud/NetProbe.h"
#include "cloud/SegmentRequests.h"
#include "platform/foundation/Dispatch.h"
#include "platform/keychain/FakeKeychain.h"
#include "tests/support/TestSupport.h"
#include "tools/standin/StandIn.h"

#include <thread>
#include <vector>

using StandIn::Reply;

class RequestsAtQuitTest : public QObject {
    Q_OBJECT
    FakeKeychain keychain;

private slots:
    void tricklingCommitAndTraceEndAtQuit() {
        Keychain::setShared(&keychain);
        StandIn::Server server;
        QVERIFY(server.isListening());
        qputenv("SHUOJIAN_API_BASE", server.baseUrl().toUtf8());
        Reply trickle = Reply::json(200, QByteArray(100000, ' '));
        trickle.chunkBytes = 1;
        trickle.chunkInterval = 0.1;
        server.setDefault("/commit", trickle);
        server.setDefault("/trace", trickle);
        server.setDefault("/usage", Reply::json(200, "{}"));

        std::thread commit([] { Cloud::commit(QStringLiteral("receipt")); });
        std::vector<std::shared_ptr<Task>> traces;
        for (int i = 0; i < 3; ++i)
            traces.push_back(Task::run([](std::stop_token) { NetProbe::postTrace("{}"); }));
        QVERIFY(server.waitForRequests("/commit", 1));
        QVERIFY(server.waitForRequests("/trace", 3));

        // Meanwhile the other requests are answered, on the shared session and the service's own.
        QVERIFY(Cloud::sharedSession().send(Cloud::makeRequest(QStringLiteral("/usage"), "GET", 5)).ok());
        QVERIFY(Cloud::session().send(Cloud::makeRequest(QStringLiteral("/usage"), "GET", 5)).ok());
        for (const auto& t : traces)
            QVERIFY(!t->finished());

        Cloud::endRequests();
        commit.join();  // the test's time-out is the guard
        for (const auto& t : traces)
            t->wait();
        QCOMPARE(server.count("/commit"), 1);  // the second attempt is refused without being sent
        QCOMPARE(server.count("/trace"), 3);
        QVERIFY(Cloud::session().isInvalidated());
        QVERIFY(Cloud::segmentSession().isInvalidated());
        QVERIFY(Cloud::sharedSession().isInvalidated());
        Keychain::setShared(nullptr);
    }
};

SHUOJIAN_TEST_MAIN(RequestsAtQuitTest)
#include "test_requests_at_quit.moc"
