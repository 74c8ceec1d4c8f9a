// /commit and /trace go on the client's general session, which has no total limit: a reply that
// trickles in a byte at a time must neither hold up the other requests nor outlive the program.
#include "cloud/CloudClient.h"
#include "cloud/SegmentRequests.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Dispatch.h"
#include "platform/keychain/FakeKeychain.h"
#include "platform/network/FakePathMonitor.h"
#include "tests/support/TestSupport.h"
#include "tools/standin/StandIn.h"

#include <thread>
#include <vector>

using StandIn::Reply;

class RequestsAtQuitTest : public QObject {
    Q_OBJECT

    Defaults settings{Defaults::standardFile()};
    FakeKeychain keychain;
    FakePathMonitor monitor;

private slots:
    void tricklingCommitAndTraceEndAtQuit() {
        StandIn::Server server;
        QVERIFY(server.isListening());
        CloudClient client(CloudClient::Config{server.baseUrl(), &keychain, &settings, &monitor,
                                               NetTiming::defaultFile(), {}});
        Reply trickle = Reply::json(200, QByteArray(100000, ' '));
        trickle.chunkBytes = 1;
        trickle.chunkInterval = 0.1;
        server.setDefault("/commit", trickle);
        server.setDefault("/trace", trickle);
        server.setDefault("/usage", Reply::json(200, "{}"));

        std::thread commit([&client] { Cloud::commit(client, QStringLiteral("receipt")); });
        std::vector<std::shared_ptr<Task>> traces;
        for (int i = 0; i < 3; ++i)
            traces.push_back(Task::run([&client](std::stop_token) { client.postTrace("{}"); }));
        QVERIFY(server.waitForRequests("/commit", 1));
        QVERIFY(server.waitForRequests("/trace", 3));

        // Meanwhile the other requests are answered, on the shared session and the service's own.
        QVERIFY(client.generalSession().send(client.makeRequest(QStringLiteral("/usage"), "GET", 5)).ok());
        QVERIFY(client.session().send(client.makeRequest(QStringLiteral("/usage"), "GET", 5)).ok());
        for (const auto& t : traces)
            QVERIFY(!t->finished());

        client.endRequests();
        commit.join();  // the test's time-out is the guard
        for (const auto& t : traces)
            t->wait();
        QCOMPARE(server.count("/commit"), 1);  // the second attempt is refused without being sent
        QCOMPARE(server.count("/trace"), 3);
        QVERIFY(client.session().isInvalidated());
        QVERIFY(client.segmentSession().isInvalidated());
        QVERIFY(client.generalSession().isInvalidated());
    }
};

SHUOJIAN_TEST_MAIN(RequestsAtQuitTest)
#include "test_requests_at_quit.moc"
