#pragma once
// An account back end for model tests: records calls and keeps each completion until the test
// answers it.
#include "account/AuthBackend.h"

#include <QStringList>

#include <deque>

class FakeAuthBackend : public AuthBackend {
public:
    void signIn(std::function<void(AuthResult)> done) override {
        calls << QStringLiteral("signIn");
        signIns.push_back(std::move(done));
    }
    void release(std::function<void(bool)> done) override {
        calls << QStringLiteral("release");
        releases.push_back(std::move(done));
    }
    void cancel() override { calls << QStringLiteral("cancel"); }
    void deleteAccount(std::function<void(DeleteOutcome)> done, std::function<void()> pageClosed) override {
        calls << QStringLiteral("delete");
        deletes.push_back(std::move(done));
        pagesClosed.push_back(std::move(pageClosed));
    }

    QString unopenedPage() const override { return page; }
    QString handlerProblem() const override { return problem; }
    void onUnopenedPageChanged(std::function<void()> changed) override { pageChanged = std::move(changed); }
    // The page a waiting call could not open in the browser (empty: none).
    void setUnopenedPage(const QString& p) {
        page = p;
        if (pageChanged)
            pageChanged();
    }

    // Answers the oldest waiting call of each kind.
    void answerSignIn(AuthResult r) { take(signIns)(r); }
    void answerRelease(bool r) { take(releases)(r); }
    void answerDelete(DeleteOutcome o) { take(deletes)(o); }
    void closePage() { take(pagesClosed)(); }

    QStringList calls;
    std::deque<std::function<void(AuthResult)>> signIns;
    std::deque<std::function<void(bool)>> releases;
    std::deque<std::function<void(DeleteOutcome)>> deletes;
    std::deque<std::function<void()>> pagesClosed;
    QString page;
    // Why the callback may not come back, as the next sign-in finds it (empty: nothing).
    QString problem;
    std::function<void()> pageChanged;

private:
    template <class F>
    static F take(std::deque<F>& q) {
        F f = std::move(q.front());
        q.pop_front();
        return f;
    }
};
