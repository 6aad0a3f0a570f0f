#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace lagwarden {

class MethodChannel;

// The desktop's notification service ("org.freedesktop.Notifications" on the session bus) in the place
// of the system's notification centre. Answers come from the bus on the main thread.
class NotificationCenter {
public:
    // The desktop asks nobody for permission: notifications are allowed when the service answers.
    static QCoro::Task<bool> requestAuthorization();
    // Shows a notification at once, with the default sound, as a new one (never replacing another).
    // True when the service took it; a missing service or its error gives false.
    static QCoro::Task<bool> add(QString title, QString body);
};

// Serves "lagwarden/local_notifications": "requestPermission" and "show" {title, body}, both answered with
// a Boolean; "show" without both texts gets "ERR_INVALID_NOTIFICATION". Keeps no reference to anything
// but the channel.
void configureNotificationChannelHandler(MethodChannel &channel);

} // namespace lagwarden
