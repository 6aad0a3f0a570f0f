#include "host/network_path_monitor.h"

#include <QTimer>

namespace lagwarden {

NetworkPathMonitor::NetworkPathMonitor(QObject *parent)
    : QObject(parent)
{
}

void NetworkPathMonitor::start()
{
    if (_started)
        return;
    _started = true;
    // The default backend needs NetworkManager; without it the kernel's own reports still tell whether
    // the machine is online.
    using Feature = QNetworkInformation::Feature;
    if (QNetworkInformation::loadDefaultBackend() || QNetworkInformation::loadBackendByFeatures(Feature::Reachability))
        _information = QNetworkInformation::instance();
    if (_information) {
        connect(_information, &QNetworkInformation::reachabilityChanged, this, &NetworkPathMonitor::_scheduleUpdate);
        connect(_information, &QNetworkInformation::transportMediumChanged, this, &NetworkPathMonitor::_scheduleUpdate);
        connect(_information, &QNetworkInformation::isMeteredChanged, this, &NetworkPathMonitor::_scheduleUpdate);
    }
    _scheduleUpdate();
}

void NetworkPathMonitor::cancel()
{
    _started = false;
    if (_information)
        disconnect(_information, nullptr, this, nullptr);
}

QCborMap NetworkPathMonitor::describe() const
{
    if (!_information) // nothing tells of the path: assume it is usable rather than report it gone
        return describe(
            QNetworkInformation::Reachability::Unknown, QNetworkInformation::TransportMedium::Unknown, false);
    return describe(_information->reachability(), _information->transportMedium(), _information->isMetered());
}

QCborMap NetworkPathMonitor::describe(
    QNetworkInformation::Reachability reachability, QNetworkInformation::TransportMedium medium, bool metered)
{
    using Medium = QNetworkInformation::TransportMedium;
    QString kind = QStringLiteral("other");
    if (reachability == QNetworkInformation::Reachability::Disconnected)
        kind = QStringLiteral("none");
    else if (medium == Medium::WiFi)
        kind = QStringLiteral("wifi");
    else if (medium == Medium::Ethernet)
        kind = QStringLiteral("ethernet");
    else if (medium == Medium::Cellular)
        kind = QStringLiteral("cellular");
    QCborMap path;
    path.insert(QStringLiteral("kind"), kind);
    path.insert(QStringLiteral("expensive"), metered);
    path.insert(QStringLiteral("constrained"), false);
    return path;
}

void NetworkPathMonitor::_scheduleUpdate()
{
    if (_updatePending)
        return;
    _updatePending = true;
    QTimer::singleShot(0, this, [this] {
        _updatePending = false;
        if (_started)
            Q_EMIT pathUpdated(describe());
    });
}

} // namespace lagwarden
