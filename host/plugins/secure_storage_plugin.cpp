#include "host/plugins/secure_storage_plugin.h"

#include "services/secure_storage.h"

namespace lagwarden {

namespace {

QCoro::Task<MethodReply> answerSecureStorage(std::shared_ptr<SecureStorage> storage, MethodCall call)
{
    const bool reading = call.method == QStringLiteral("read");
    if (!reading && call.method != QStringLiteral("write"))
        co_return MethodReply::notImplemented();
    const auto key = textArgument(call.arguments, QStringLiteral("key"));
    const auto value = textArgument(call.arguments, QStringLiteral("value"));
    if (!key || key->isEmpty() || (!reading && !value))
        co_return invalidArguments(
            reading ? QStringLiteral("key must be a text") : QStringLiteral("key and value must be texts"));
    try {
        // Each task named first: GCC 12 mishandles copies made inside a co_await expression.
        if (!reading) {
            QCoro::Task<void> writing = storage->write(*key, *value);
            co_await std::move(writing);
            co_return MethodReply::success();
        }
        QCoro::Task<std::optional<QString>> read = storage->read(*key);
        const std::optional<QString> stored = co_await std::move(read);
        co_return MethodReply::success(stored ? QCborValue(*stored) : QCborValue(nullptr));
    } catch (const SecureStorageError &error) {
        co_return MethodReply::error(QStringLiteral("ERR_SECURE_STORAGE"), QString::fromUtf8(error.what()));
    }
}

} // namespace

SecureStoragePlugin::SecureStoragePlugin(const PluginRegistrar &registrar)
    : _channel(pluginChannelName(QStringLiteral("secure_storage")), registrar.messenger())
{
    std::shared_ptr<SecureStorage> storage = KeychainSecureStorage::shared();
    _channel.setMethodCallHandler([storage](MethodCall call) { return answerSecureStorage(storage, std::move(call)); });
}

} // namespace lagwarden
