/*
 * Runs the scheme registration's work off the main thread. Both entry points read the program's
 * path first, then start a task that takes the shared lock, tidies this program's old registration
 * and logs the result. The sign-in path goes on to register this program if the scheme has no
 * handler, and reports back on the main thread; the launch path reports to nobody.
 */
#include "account/CallbackHandler.h"

#include "platform/desktop/SchemeRegistration.h"
#include "platform/foundation/AppInfo.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/Text.h"

#include <QCoreApplication>

#include <mutex>

namespace CallbackHandler {

namespace {
// The launch's tidy and a sign-in's registration edit the same files: one at a time.
std::mutex& turn() {
    // A local static is built on first use, and thread-safely, so both tasks share one lock
    // whichever comes first.
    static std::mutex m;
    return m;
}

SchemeRegistration::Config handlerConfig(const QString& program, std::stop_token stop) {
    SchemeRegistration::Config c;
    c.scheme = QStringLiteral("shuojian");
    c.desktopId = desktopId();
    c.program = program;
    // The task's stop token travels with the answer limits, so stopping the task can also end the
    // wait for an answer.
    c.answerLimits.stop = std::move(stop);
    return c;
}

// Writes up to two lines, one for what was removed and one for a problem, and none when neither
// applies. Paths and messages have control characters replaced, since a line break in one would
// split the log line.
void logTidied(const SchemeRegistration& registration, const SchemeRegistration::Tidied& t) {
    const auto clean = [](const QString& s) { return Text::replaceControlCharacters(s); };
    if (t.entry)
        SystemLog::write(QStringLiteral("app"),
                         QStringLiteral("登入：移除了這個程式自己登記的 shuojian: 網址接收 ") + clean(registration.entryPath()) +
                             (t.line ? QStringLiteral("和 mimeapps.list 裡它那一行") : QString()) + QStringLiteral("（") +
                             (t.programGone ? QStringLiteral("它指向的 ") + clean(t.program) + QStringLiteral(" 已不在")
                                            : QStringLiteral("已有安裝的程式接收")) +
                             QStringLiteral("）"));
    else if (t.line)
        SystemLog::write(QStringLiteral("app"), QStringLiteral("登入：移除了 ") + clean(registration.mimeappsPath()) +
                                                    QStringLiteral(" 裡這個程式留下的 shuojian: 網址那一行（它的登記已不在）"));
    // An undecided result must carry a problem, because its message is read here unchecked. This
    // case is tested first: the next branch would report the same problem as a failed removal.
    if (t.undecided)
        SystemLog::write(
            QStringLiteral("app"),
            QStringLiteral("登入：無法確認是否已有別的程式接收 shuojian: 網址，這個程式登記的接收先留著（") +
                clean(t.problem->message) + QStringLiteral("）"),
            SystemLog::Level::Error);
    else if (t.problem)
        SystemLog::write(QStringLiteral("app"),
                         QStringLiteral("登入：這個程式登記的 shuojian: 網址接收沒能全部移除（") + clean(t.problem->message) +
                             QStringLiteral("）"),
                         SystemLog::Level::Error);
}
}  // namespace

QString desktopId() { return AppInfo::bundleId() + QStringLiteral("-url-handler.desktop"); }

void ensure(std::function<void(std::optional<QString>)> done) {
    // Read here: the application object is the main thread's.
    const QString program = QCoreApplication::applicationFilePath();
    Task::run([done = std::move(done), program](std::stop_token st) {
        std::optional<QString> why;
        {
            std::lock_guard lock(turn());
            SchemeRegistration registration(handlerConfig(program, st));
            // Tidying comes before the registration, so a leftover entry that names a vanished
            // program is dealt with before the scheme's handler is looked for.
            logTidied(registration, registration.tidy());
            const Result<SchemeRegistration::Outcome> r = registration.ensure();
            if (!r.ok()) {
                why = Text::replaceControlCharacters(r.error().message);
                SystemLog::write(QStringLiteral("app"),
                                 QStringLiteral("登入：沒有程式接收 shuojian: 網址，也無法登記這一份（") + *why +
                                     QStringLiteral("）"),
                                 SystemLog::Level::Error);
            } else if (r.value() == SchemeRegistration::Outcome::registered) {
                SystemLog::write(QStringLiteral("app"), QStringLiteral("登入：已登記這一份接收 shuojian: 網址（") +
                                                            Text::replaceControlCharacters(registration.entryPath()) +
                                                            QStringLiteral("）"));
            }
        }
        // The inner block has ended, so the lock is free before the answer is queued. A stopped
        // task drops its answer, and done is then not called.
        if (!st.stop_requested())
            onMain([done, why] { done(why); });
    });
}

void tidy() {
    const QString program = QCoreApplication::applicationFilePath();
    Task::run([program](std::stop_token st) {
        std::lock_guard lock(turn());
        SchemeRegistration registration(handlerConfig(program, st));
        logTidied(registration, registration.tidy());
    });
}

}  // namespace CallbackHandler
