#include "services/account/network_reply_activity.h"

#include <QNetworkReply>
#include <QObject>

#include "core/async.h"

namespace lagwarden {

QCoro::Task<void> replyActivity(QPointer<QNetworkReply> reply)
{
    if (!reply || reply->isFinished() || reply->bytesAvailable() > 0)
        co_return;
    Completion<void> activity;
    // The connections end with this frame.
    QObject relay;
    const auto wake = [activity]() mutable { activity.set(); };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &relay, wake);
    QObject::connect(reply, &QNetworkReply::readyRead, &relay, wake);
    QObject::connect(reply, &QNetworkReply::finished, &relay, wake);
    QObject::connect(reply, &QObject::destroyed, &relay, wake);
    co_await activity.wait();
}

} // namespace lagwarden
