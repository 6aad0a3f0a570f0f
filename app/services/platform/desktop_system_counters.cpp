#include "services/platform/desktop_system_counters.h"

#include "core/async.h"

namespace lagwarden {

namespace {

QCoro::Task<QCborMap> readWithin(QCoro::Task<QCborValue> call, std::chrono::milliseconds limit)
{
    QCborValue answer;
    try {
        answer = co_await withTimeout(std::move(call), limit);
    } catch (...) {
        co_return QCborMap();
    }
    if (!answer.isMap())
        co_return QCborMap();
    const QCborMap map = answer.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        if (!it.key().isString()) // a map keyed otherwise is not a sample
            co_return QCborMap();
    co_return map;
}

} // namespace

DesktopSystemCounters::DesktopSystemCounters(BinaryMessenger &messenger, std::chrono::milliseconds limit)
    : _channel(QString::fromLatin1(channelName), messenger)
    , _limit(limit)
{
}

QCoro::Task<QCborMap> DesktopSystemCounters::read() const
{
    return readWithin(_channel.invokeMethod(QStringLiteral("sample")), _limit);
}

} // namespace lagwarden
