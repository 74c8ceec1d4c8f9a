#pragma once
// Every QML engine of the program refuses remote loads: its network access manager answers each
// request (images, imports, XMLHttpRequest) with "access denied" without opening a connection,
// so text or a view can never make the program fetch anything.
#include <QNetworkAccessManager>
#include <QQmlNetworkAccessManagerFactory>

class NoNetworkAccessManager : public QNetworkAccessManager {
    Q_OBJECT
public:
    using QNetworkAccessManager::QNetworkAccessManager;
    // Requests refused so far (tests).
    int refused() const { return refused_; }

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData) override;

private:
    int refused_ = 0;
};

class NoNetworkAccessFactory : public QQmlNetworkAccessManagerFactory {
public:
    QNetworkAccessManager* create(QObject* parent) override;
};
