#pragma once
// The account model: holds the account state and whether the service reports this computer as
// linked, turns the user's account actions into state-machine events, runs the steps through a
// back end (the real one while the service offers account login, else the unconnected one) and
// writes the state line whenever the state changes in a way that matters. Main thread only.
#include "account/AuthBackend.h"
#include "logic/AuthFlow.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

class AuthLastError;

class AuthModel : public QObject {
    Q_OBJECT
    // The state's case name ("signedOut", "signingIn", ...).
    Q_PROPERTY(QString state READ stateName NOTIFY flowChanged)
    // The failure's code ("rate_limited", ...), empty when none.
    Q_PROPERTY(QString failure READ failureCode NOTIFY flowChanged)
    Q_PROPERTY(bool signOutError READ signOutError NOTIFY flowChanged)
    Q_PROPERTY(bool deleteError READ deleteError NOTIFY flowChanged)
    Q_PROPERTY(bool linked READ linked NOTIFY accountChanged)
    // A deletion waits for the user's confirmation in the browser (it can be cancelled then).
    // The service offers account login (the latest status reply says so): the section shows.
    Q_PROPERTY(bool offered READ offered NOTIFY offeredChanged)
    Q_PROPERTY(bool deleteWaitingForBrowser READ deleteWaitingForBrowser NOTIFY deleteWaitingForBrowserChanged)
    // The page of a waiting sign-in (or a deletion's confirmation) that no browser could be opened
    // with, for the user to copy; empty otherwise.
    Q_PROPERTY(QString unopenedPage READ unopenedPage NOTIFY unopenedPageChanged)
    // While a sign-in waits: why the desktop may not hand the browser's answer back to this
    // program (plain text from the system), empty when nothing stood in the way.
    Q_PROPERTY(QString handlerProblem READ handlerProblem NOTIFY handlerProblemChanged)

public:
    struct Collaborators {
        AuthBackend& real;
        AuthBackend& unconnected;
        std::function<QVariantMap()> status;  // the service status held now
        AuthLastError& lastError;
        std::function<void(const QString&)> log;
    };
    explicit AuthModel(Collaborators c, QObject* parent = nullptr);

    const AuthFlow& flow() const { return flow_; }
    QString stateName() const;
    QString failureCode() const;
    bool signOutError() const { return flow_.signOutError; }
    bool deleteError() const { return flow_.deleteError; }
    bool linked() const { return account_.has_value(); }
    bool deleteWaitingForBrowser() const { return deleteWaiting_; }
    bool offered() const { return offered_; }
    QString unopenedPage() const { return c_.real.unopenedPage(); }
    QString handlerProblem() const { return handlerProblem_; }

    // The back end for an action starting now.
    AuthBackend& backend() const;

    // A service status reply arrived.
    Q_INVOKABLE void applyStatus(const QVariantMap& status);
    Q_INVOKABLE void signIn();
    Q_INVOKABLE void cancelSignIn();
    void send(AuthEvent::Kind event);
    Q_INVOKABLE void askSignOut() { send(AuthEvent::Kind::askSignOut); }
    Q_INVOKABLE void askDelete() { send(AuthEvent::Kind::askDelete); }
    Q_INVOKABLE void cancelSignOut();
    Q_INVOKABLE void cancelDelete();
    Q_INVOKABLE void signOut();
    Q_INVOKABLE void deleteAccount();
    // Ends the browser confirmation of a running deletion; the deletion then ends as cancelled.
    Q_INVOKABLE void cancelDeletion();
    // Puts the unopened page's address on the clipboard.
    Q_INVOKABLE void copyUnopenedPage();

signals:
    void flowChanged();
    void accountChanged();
    void deleteWaitingForBrowserChanged();
    void offeredChanged();
    void unopenedPageChanged();
    void handlerProblemChanged();

private:
    void apply(const AuthEvent& event);
    void publish(const AuthFlow& f);
    void setAccount(std::optional<AuthAccount> a);
    void setDeleteWaiting(bool w);
    void setHandlerProblem(const QString& p);
    void logState();

    Collaborators c_;
    AuthFlow flow_;
    QString lastLogged_ = QStringLiteral("signed_out|");
    std::optional<AuthAccount> account_;
    quint64 signInAttempt_ = 0;
    bool deleteWaiting_ = false;
    bool offered_ = false;
    QString handlerProblem_;
};
