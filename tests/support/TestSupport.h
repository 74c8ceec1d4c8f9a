#pragma once
// Shared test helpers: a sandboxed HOME and XDG folders for every test process, and main() macros.
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QString>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

#include <functional>

namespace TestSupport {
// Points HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME (and XDG_RUNTIME_DIR unless the
// test session already set one) at a fresh temporary folder. Called before the application object.
void sandbox();
QString sandboxRoot();
// The source tree (for resources and test data).
QString sourceDir();
// Permission bits (st_mode & 0777) of a path, -1 when it cannot be read.
int fileMode(const QString& path);
// Spins the event loop until pred() holds or the time is up; returns pred().
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 5000);
// The limit for a session test waiting for something that should happen (a window mapped, a click
// seen, a field filled). A wait ends at the event, so the limit costs nothing when all is well; it
// is generous because a loaded machine (two busy cores) stretches the desktop's answers by seconds.
inline constexpr int kEventLimitMs = 20000;

// Whether a file's mode binds this process: false for root (as in CI), which reads any file.
bool fileModesBind();
// Runs the current test function (and data row) again in a child process that file modes bind:
// this program without the capabilities that override them (setpriv). True when it passed; else
// `output` holds what it printed.
bool rerunWhereFileModesBind(QString* output);
}

// A test about files this process cannot read: where modes do not bind (root), the test runs in a
// child where they do, and this copy only reports that child's verdict.
#define SHUOJIAN_RUN_WHERE_FILE_MODES_BIND()                                  \
    do {                                                                      \
        if (!TestSupport::fileModesBind()) {                                  \
            QString childOutput;                                              \
            const bool childPassed = TestSupport::rerunWhereFileModesBind(&childOutput); \
            QVERIFY2(childPassed, qPrintable(childOutput));                   \
            return;                                                           \
        }                                                                     \
    } while (false)

#define SHUOJIAN_TEST_MAIN(TestObject)                     \
    int main(int argc, char** argv) {                      \
        TestSupport::sandbox();                            \
        QCoreApplication app(argc, argv);                  \
        TestObject tc;                                     \
        QTEST_SET_MAIN_SOURCE_PATH                         \
        return QTest::qExec(&tc, argc, argv);              \
    }

#define SHUOJIAN_GUI_TEST_MAIN(TestObject)                 \
    int main(int argc, char** argv) {                      \
        TestSupport::sandbox();                            \
        QGuiApplication app(argc, argv);                   \
        TestObject tc;                                     \
        QTEST_SET_MAIN_SOURCE_PATH                         \
        return QTest::qExec(&tc, argc, argv);              \
    }
