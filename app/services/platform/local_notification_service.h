#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "channels/method_channel.h"

namespace lagwarden {

// Desktop notifications (test finished, network changed, connection degraded, ...) and the permission to
// show them, both served by the host on "lagwarden/local_notifications". Holds nothing but the channel.
class LocalNotificationService {
public:
    static constexpr char channelName[] = "lagwarden/local_notifications";

    // `messenger` is App's end; it outlives the service.
    explicit LocalNotificationService(BinaryMessenger &messenger);

    // The host serves the channel on every platform this build runs on.
    bool isSupported() const { return true; }

    // True when the host reports the notification as scheduled. An error answer or a host without a
    // handler gives false; other failures (a value the channel cannot carry) propagate.
    QCoro::Task<bool> show(QString title, QString body) const;
    // Whether the user allows notifications; false on an error answer or without a handler.
    QCoro::Task<bool> requestPermission() const;

private:
    MethodChannel _channel;
};

} // namespace lagwarden
