#pragma once

#include <QNetworkAccessManager>

namespace lagwarden {

class MeasurementHttpClient;

// The network manager of every HTTP client of the program but the measurement's own: the clients of the
// service (account, results, telemetry, the assistant, crash analysis, updates and the installer download)
// share one, and the router check has its own. Qt 6.4's own manager reads an answer's head without any
// limit and tells nothing before it ends, so a server that sends header lines without end fills the memory.
// This one sends HTTP and HTTPS through the project's HTTP/1.1 client, which holds at most 64 KiB of a head
// and fails the answer past that, as the measurement client does; its replies are ordinary QNetworkReplys
// (status, reason, headers, the body as it arrives, finished, abort), and redirects are never followed. Any
// other scheme goes to Qt's manager as it is.
//
// The entry point makes the shared one (the test kit makes its own); the clients take it as their manager.
class BoundedNetworkAccessManager : public QNetworkAccessManager {
    Q_OBJECT
public:
    explicit BoundedNetworkAccessManager(QObject *parent = nullptr);
    ~BoundedNetworkAccessManager() override;

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request, QIODevice *outgoingData) override;

private:
    MeasurementHttpClient *_client;
};

} // namespace lagwarden
