/*
 * createRequest counts the request and hands back a reply that is already finished with its error
 * set; the matching signals come later from the event loop, so a caller that waits for them needs
 * that loop running.
 */
#include "common/NoNetworkAccess.h"

#include <QMetaObject>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {
// A reply that fails at once, after the caller had the chance to connect to it.
class DeniedReply : public QNetworkReply {
public:
    DeniedReply(QNetworkAccessManager::Operation op, const QNetworkRequest& request, QObject* parent)
        : QNetworkReply(parent) {
        setRequest(request);
        setUrl(request.url());
        setOperation(op);
        setError(ContentAccessDenied, QStringLiteral("Network access is disabled"));
        QNetworkReply::open(QIODevice::ReadOnly);
        setFinished(true);
        // With the reply as context object, Qt drops the queued call if the caller deletes the
        // reply first, so the lambda can't run on a dead object.
        QMetaObject::invokeMethod(
            this,
            [this] {
                emit errorOccurred(ContentAccessDenied);
                emit finished();
            },
            Qt::QueuedConnection);
    }
    void abort() override {}
    qint64 bytesAvailable() const override { return 0; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
};
}  // namespace

QNetworkReply* NoNetworkAccessManager::createRequest(Operation op, const QNetworkRequest& request, QIODevice*) {
    ++refused_;
    // The manager is the parent: a reply the caller doesn't delete goes with it.
    return new DeniedReply(op, request, this);
}

QNetworkAccessManager* NoNetworkAccessFactory::create(QObject* parent) {
    return new NoNetworkAccessManager(parent);
}
