#include "services/account/secure_storage.h"

#include <string>

#include <QCborMap>

#include "core/async.h"

namespace lagwarden {

namespace {

// The channel's own description: channel, method, code and the store's reason, never the arguments, so
// the secret stays out of the error.
SecureStorageError storageFailure(const ChannelError &error)
{
    return SecureStorageError(error.what());
}

int secureStorageCallsInFlight = 0;

// Counts one call from its start to the end of its coroutine, however it ends.
struct CallInFlight {
    CallInFlight() { ++secureStorageCallsInFlight; }
    ~CallInFlight() { --secureStorageCallsInFlight; }
    CallInFlight(const CallInFlight &) = delete;
    CallInFlight &operator=(const CallInFlight &) = delete;
};

// One call to the host, counted until its answer comes, also when its caller stopped waiting long before.
// It needs nothing of the store that made it.
QCoro::Task<QCborValue> answerOf(QCoro::Task<QCborValue> call)
{
    const CallInFlight counted;
    try {
        const QCborValue answer = co_await std::move(call);
        co_return answer;
    } catch (const ChannelError &error) {
        throw storageFailure(error);
    }
}

// The host's answer, or SecureStorageTimeout once `limit` has passed; a late answer is dropped.
QCoro::Task<QCborValue> answerWithin(QCoro::Task<QCborValue> call, std::chrono::milliseconds limit)
{
    try {
        // Named first: GCC 12 mishandles copies made inside a co_await expression.
        QCoro::Task<QCborValue> bounded = withTimeout(answerOf(std::move(call)), limit);
        const QCborValue answer = co_await std::move(bounded);
        co_return answer;
    } catch (const TimeoutError &) {
        throw SecureStorageTimeout(limit);
    }
}

} // namespace

SecureStorageTimeout::SecureStorageTimeout(std::chrono::milliseconds limit)
    : SecureStorageError("secure store gave no answer within " + std::to_string(limit.count()) + " ms")
    , _limit(limit)
{
}

int MethodChannelSecureStorage::callsInFlight()
{
    return secureStorageCallsInFlight;
}

MethodChannelSecureStorage::MethodChannelSecureStorage(BinaryMessenger &messenger, std::chrono::milliseconds callLimit)
    : _channel(QString::fromLatin1(channelName), messenger)
    , _callLimit(callLimit)
{
}

QCoro::Task<std::optional<QString>> MethodChannelSecureStorage::read(QString key)
{
    QCoro::Task<QCborValue> call = answerWithin(
        _channel.invokeMethod(QStringLiteral("read"), QCborMap { { QStringLiteral("key"), key } }), _callLimit);
    const QCborValue answer = co_await std::move(call);
    if (answer.isNull())
        co_return std::nullopt;
    if (!answer.isString())
        throw SecureStorageError("secure store read answered no text");
    co_return answer.toString();
}

QCoro::Task<void> MethodChannelSecureStorage::write(QString key, QString value)
{
    QCoro::Task<QCborValue> call
        = answerWithin(_channel.invokeMethod(QStringLiteral("write"),
                           QCborMap { { QStringLiteral("key"), key }, { QStringLiteral("value"), value } }),
            _callLimit);
    co_await std::move(call);
}

} // namespace lagwarden
