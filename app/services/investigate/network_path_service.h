#pragma once

#include <optional>

#include <QObject>

#include "channels/method_channel.h"
#include "models/investigate/network_path_snapshot.h"

namespace lagwarden {

// Hears the host's reports of the system's network path on "lagwarden/network_path" and keeps the latest.
// Owned by the controller, which tells the background monitor from it whether the link is metered.
class NetworkPathService : public QObject {
    Q_OBJECT
public:
    static constexpr char channelName[] = "lagwarden/network_path";

    // `messenger` is App's end; it outlives the service.
    explicit NetworkPathService(BinaryMessenger &messenger, QObject *parent = nullptr);

    // The host reports the path on every platform this build runs on.
    bool isSupported() const { return true; }

    // Installs the handler of the host's reports; later calls do nothing.
    void start();

    // The last snapshot the host reported; none before the first report.
    const std::optional<NetworkPathSnapshot> &latest() const { return _latest; }

    // One report of the host; malformed ones, and ones equal to the latest, change nothing.
    void report(const QCborValue &message);

Q_SIGNALS:
    // Each report that differs from the latest one (a report equal to it is not sent again).
    void changes(const NetworkPathSnapshot &snapshot);

private:
    MethodChannel _channel;
    std::optional<NetworkPathSnapshot> _latest;
    bool _started = false;
};

} // namespace lagwarden
