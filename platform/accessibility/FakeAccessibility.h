#pragma once
// An accessibility service for tests: applications by process id with one focused field each,
// scripted errors, and a record of every call with its time-out. Its readers (reader()) ask it
// from their worker; how many questions came on the main thread is counted, and every answer can
// be made to come late.
#include "platform/accessibility/Accessibility.h"

#include <QHash>
#include <QStringList>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

class FakeAccessibility : public Accessibility {
public:
    struct Field {
        QString role = QStringLiteral("AXTextField");
        bool editable = true;
        bool editableAncestor = false;
        std::optional<AxTextState> text = AxTextState{};  // none: no readable text
        std::optional<Error> insertError;
        // What an insert does to the text; by default it replaces the selection and leaves the caret
        // after the inserted text.
        std::function<void(AxTextState&, const QString&)> apply;
        int staleReads = 0;  // reads after an insert that still see the text from before it
    };
    struct App {
        std::shared_ptr<Field> focus;        // null: the application reports no focused object
        QList<Error> focusErrors;            // one taken per focusedElement() call, before answering
        QList<Error> roleErrors;             // one taken per role() call
    };

    bool enabled = true;
    QHash<qint64, App> apps;   // applications that are on the accessibility bus
    AxApplication active;      // what activeApplication() answers
    QList<qint64> raised;      // every raiseApplication() pid
    QStringList calls;         // "app 42 1.00", "focus 42 0.35", "role 42 0.35", "text 42", "insert 42 abc"
    std::atomic<double> answerDelay{0};  // seconds every question waits for its answer (a slow application)
    std::atomic<int> askedOnMainThread{0};

    std::unique_ptr<AxReader> reader(std::stop_token) override { return std::make_unique<Reader>(*this); }

    bool isEnabled() override {
        const auto lk = ask();
        return enabled;
    }

    Result<AxElement> applicationElement(qint64 pid, double timeout) override {
        const auto lk = ask();
        calls << QStringLiteral("app %1 %2").arg(pid).arg(timeout, 0, 'f', 2);
        if (!apps.contains(pid))
            return AxError::make(AxError::cannotComplete, QStringLiteral("not on the bus"));
        return AxElement(std::make_shared<Element>(pid, nullptr));
    }
    Result<AxElement> focusedElement(const AxElement& application, double timeout) override {
        const auto lk = ask();
        const Element* a = cast(application);
        calls << QStringLiteral("focus %1 %2").arg(a->pid).arg(timeout, 0, 'f', 2);
        App& app = apps[a->pid];
        if (!app.focusErrors.isEmpty())
            return app.focusErrors.takeFirst();
        if (!app.focus)
            return AxElement();
        return AxElement(std::make_shared<Element>(a->pid, app.focus));
    }
    Result<QString> role(const AxElement& element, double timeout) override {
        const auto lk = ask();
        const Element* e = cast(element);
        calls << QStringLiteral("role %1 %2").arg(e->pid).arg(timeout, 0, 'f', 2);
        App& app = apps[e->pid];
        if (!app.roleErrors.isEmpty())
            return app.roleErrors.takeFirst();
        return e->field->role;
    }
    Result<bool> isEditable(const AxElement& element, double) override {
        const auto lk = ask();
        return cast(element)->field->editable;
    }
    Result<bool> hasEditableAncestor(const AxElement& element, double) override {
        const auto lk = ask();
        return cast(element)->field->editableAncestor;
    }
    Result<AxTextState> textState(const AxElement& element, double) override {
        const auto lk = ask();
        const Element* e = cast(element);
        calls << QStringLiteral("text %1").arg(e->pid);
        Field& f = *e->field;
        if (!f.text)
            return AxError::make(AxError::noValue);
        if (f.staleReads > 0 && before_) {
            --f.staleReads;
            return *before_;
        }
        return *f.text;
    }
    Status replaceSelection(const AxElement& element, const QString& text, double) override {
        const auto lk = ask();
        const Element* e = cast(element);
        calls << QStringLiteral("insert %1 ").arg(e->pid) + text;
        Field& f = *e->field;
        if (f.insertError)
            return *f.insertError;
        if (!f.text)
            return AxError::make(AxError::noValue);
        before_ = *f.text;
        if (f.apply) {
            f.apply(*f.text, text);
        } else {
            AxTextState& t = *f.text;
            t.value = t.value.left(t.selectionStart) + text + t.value.mid(t.selectionEnd);
            t.selectionStart = t.selectionEnd = t.selectionStart + int(text.size());
        }
        return Status::success();
    }

    Result<AxApplication> activeApplication(double) override {
        const auto lk = ask();
        return active;
    }
    Status raiseApplication(qint64 pid, double) override {
        const auto lk = ask();
        raised << pid;
        if (!apps.contains(pid))
            return AxError::make(AxError::cannotComplete, QStringLiteral("not on the bus"));
        return Status::success();
    }

private:
    // The same service, asked from a worker.
    class Reader : public AxReader {
    public:
        explicit Reader(FakeAccessibility& ax) : ax_(ax) {}
        bool isEnabled() override { return ax_.isEnabled(); }
        Result<AxElement> applicationElement(qint64 pid, double t) override { return ax_.applicationElement(pid, t); }
        Result<AxElement> focusedElement(const AxElement& a, double t) override { return ax_.focusedElement(a, t); }
        Result<QString> role(const AxElement& e, double t) override { return ax_.role(e, t); }
        Result<bool> isEditable(const AxElement& e, double t) override { return ax_.isEditable(e, t); }
        Result<bool> hasEditableAncestor(const AxElement& e, double t) override { return ax_.hasEditableAncestor(e, t); }
        Result<AxTextState> textState(const AxElement& e, double t) override { return ax_.textState(e, t); }

    private:
        FakeAccessibility& ax_;
    };

    // Every question: counted when on the main thread, answered late when asked to, one at a time.
    std::unique_lock<std::recursive_mutex> ask() {
        if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
            ++askedOnMainThread;
        if (const double d = answerDelay; d > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(qint64(d * 1e6)));
        return std::unique_lock(m_);
    }

    std::recursive_mutex m_;
    struct Element : AxObject {
        qint64 pid;
        std::shared_ptr<Field> field;
        Element(qint64 p, std::shared_ptr<Field> f) : pid(p), field(std::move(f)) {}
    };
    static const Element* cast(const AxElement& e) { return static_cast<const Element*>(e.get()); }
    std::optional<AxTextState> before_;
};
