#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>
#include <QUrl>

#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>
#endif

#include "models/investigate/ecn_path_result.h"

class QNetworkAccessManager;

namespace lagwarden {

class Clock;

// Asks the ECN reflection server whether a real connection of this device negotiated ECN and arrived
// marked. Its address is a setting of the build, empty by default: then the check has no address and
// sends nothing.
class EcnServerCheck : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds timeLimit = std::chrono::seconds(5);

    // `address` counts only as an https address with a host, or an http one on "localhost" or
    // "127.0.0.1" (a local stand-in); anything else leaves the check without an address.
    EcnServerCheck(
        QString address, std::shared_ptr<QNetworkAccessManager> network, const Clock &clock, QObject *parent = nullptr);

    // The address the check asks; none when the setting gave no usable one.
    const std::optional<QUrl> &address() const { return _address; }
    // None without an address and for any failure or unreadable answer. Never throws.
    QCoro::Task<std::optional<EcnServerResult>> run();

private:
    std::optional<QUrl> _address;
    std::shared_ptr<QNetworkAccessManager> _network;
    const Clock &_clock;
};

} // namespace lagwarden
