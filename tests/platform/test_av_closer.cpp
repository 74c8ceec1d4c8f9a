// FFmpeg's closer while the program ends: the last hold let go leaves a wait of its close delay on
// a thread of the shared pool, and the drain the program makes before it exits stops that wait and
// joins the thread at once, leaving the libraries open; no thread of the closer outlives it, so
// none can be inside dlclose while the process ends. Its own process: the drain is for good.
#include "platform/foundation/Dispatch.h"
#include "platform/media/AvHold.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTest>

namespace {
int threadsOfThisProcess() { return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }
}  // namespace

class AvCloserTest : public QObject {
    Q_OBJECT

private slots:
    void drainAtExitJoinsTheWaitingCloser() {
        const int before = threadsOfThisProcess();
        QCOMPARE(WorkerPool::shared().threadCount(), 0);
        AvHold::setCloseDelay(600);  // the closer would wait ten minutes
        {
            AvHold hold;
            QVERIFY(hold.ok());
        }
        QVERIFY(AvHold::loaded());
        // The closer waits on a thread that the pool owns.
        QVERIFY(TestSupport::waitUntil([&] { return threadsOfThisProcess() == before + 1; }));
        QCOMPARE(WorkerPool::shared().threadCount(), 1);

        QElapsedTimer t;
        t.start();
        WorkerPool::shared().drain();
        QVERIFY2(t.elapsed() < TestSupport::kEventLimitMs, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(threadsOfThisProcess(), before);
        QVERIFY(AvHold::loaded());  // left open: the process ends anyway

        // A hold let go after the drain (an owner destroyed after it) waits for nothing, and its
        // thread is joined by the drain of the pool's own end.
        {
            AvHold late;
            QVERIFY(late.ok());
        }
        WorkerPool::shared().drain();
        QCOMPARE(threadsOfThisProcess(), before);
        QVERIFY(AvHold::loaded());
    }
};

SHUOJIAN_TEST_MAIN(AvCloserTest)
#include "test_av_closer.moc"
