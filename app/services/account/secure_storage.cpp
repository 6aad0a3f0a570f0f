#include "services/account/secure_storage.h"

#include <QCborMap>

namespace lagwarden {

namespace {

// The channel's own description: channel, method, code and the store's reason, never the arguments, so
// the secret stays out of the error.
SecureStorageError storageFailure(const ChannelError &error)
{
    return SecureStorageError(error.what());
}

} // namespace

namespace {

int secureStorageCallsInFlight = 0;

// Counts one call from its start to the end of its coroutine, however it ends.
struct CallInFlight {
    CallInFlight() { ++secureStorageCallsInFlight; }
    ~CallInFlight() { --secureStorageCallsInFlight; }
    CallInFlight(const CallInFlight &) = delete;
    CallInFlight &operator=(const CallInFlight &) = delete;
};

} // namespace

int MethodChannelSecureStorage::callsInFlight()
{
    return secureStorageCallsInFlight;
}

MethodChannelSecureStorage::MethodChannelSecureStorage(BinaryMessenger &messenger)
    : _channel(QString::fromLatin1(channelName), messenger)
{
}

QCoro::Task<std::optional<QString>> MethodChannelSecureStorage::read(QString key)
{
    const CallInFlight counted;
    QCborValue answer;
    try {
        // Named first: GCC 12 mishandles copies made inside a co_await expression.
        QCoro::Task<QCborValue> call
            = _channel.invokeMethod(QStringLiteral("read"), QCborMap { { QStringLiteral("key"), key } });
        answer = co_await std::move(call);
    } catch (const ChannelError &error) {
        throw storageFailure(error);
    }
    if (answer.isNull())
        co_return std::nullopt;
    if (!answer.isString())
        throw SecureStorageError("secure store read answered no text");
    co_return answer.toString();
}

QCoro::Task<void> MethodChannelSecureStorage::write(QString key, QString value)
{
    const CallInFlight counted;
    try {
        QCoro::Task<QCborValue> call = _channel.invokeMethod(
            QStringLiteral("write"), QCborMap { { QStringLiteral("key"), key }, { QStringLiteral("value"), value } });
        co_await std::move(call);
    } catch (const ChannelError &error) {
        throw storageFailure(error);
    }
}

} // namespace lagwarden
