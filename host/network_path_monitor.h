#pragma once

#include <QCborMap>
#include <QNetworkInformation>
#include <QObject>

namespace lagwarden {

// Watches the system's network path (QNetworkInformation, whichever backend the desktop offers) for the
// delegate: one update soon after start(), then one after every change, each the description of the path
// at that moment. Changes reported in the same turn of the event loop make one update.
class NetworkPathMonitor : public QObject {
    Q_OBJECT
public:
    explicit NetworkPathMonitor(QObject *parent = nullptr);

    void start();
    bool isStarted() const { return _started; }
    // No update after this.
    void cancel();

    // {"kind", "expensive", "constrained"} of the path now. "kind" is "none" without a usable path, else
    // "wifi", "ethernet", "cellular" or, when the medium is another one or not known, "other". Metered
    // links are expensive; this platform has no low-data mode, so nothing is constrained.
    QCborMap describe() const;
    static QCborMap describe(
        QNetworkInformation::Reachability reachability, QNetworkInformation::TransportMedium medium, bool metered);

Q_SIGNALS:
    void pathUpdated(const QCborMap &path);

private:
    void _scheduleUpdate();

    QNetworkInformation *_information = nullptr; // none when no backend could be loaded
    bool _started = false;
    bool _updatePending = false;
};

} // namespace lagwarden
