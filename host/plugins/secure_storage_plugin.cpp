#include "host/plugins/secure_storage_plugin.h"

#include <memory>

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

namespace lagwarden {

namespace {

MethodReply storeFailure(const QString &what, const QKeychain::Job &job)
{
    return MethodReply::error(QStringLiteral("ERR_SECURE_STORAGE"), what + job.errorString());
}

// Runs a prepared job to its end. The signal is listened to before the job starts, so a backend that
// fails at once, inside start(), is still heard.
QCoro::Task<void> runJob(QKeychain::Job *job)
{
    QCoro::Task<QKeychain::Job *> finished = qCoro(job, &QKeychain::Job::finished);
    job->start();
    co_await std::move(finished);
}

// Both jobs are owned here, not by autoDelete: a job must outlive the wait for its signal. The plain-file
// fallback is off: a secret is never written in the clear.
QCoro::Task<MethodReply> readSecret(QString service, QString key)
{
    const auto job = std::make_unique<QKeychain::ReadPasswordJob>(service);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    QCoro::Task<void> running = runJob(job.get());
    co_await std::move(running);
    if (job->error() == QKeychain::EntryNotFound)
        co_return MethodReply::success(QCborValue(nullptr));
    if (job->error() != QKeychain::NoError)
        co_return storeFailure(QStringLiteral("secure store read failed: "), *job);
    co_return MethodReply::success(job->textData());
}

QCoro::Task<MethodReply> writeSecret(QString service, QString key, QString value)
{
    const auto job = std::make_unique<QKeychain::WritePasswordJob>(service);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->setTextData(value);
    QCoro::Task<void> running = runJob(job.get());
    co_await std::move(running);
    if (job->error() != QKeychain::NoError)
        co_return storeFailure(QStringLiteral("secure store write failed: "), *job);
    co_return MethodReply::success();
}

QCoro::Task<MethodReply> answerSecureStorage(QString service, MethodCall call)
{
    const bool reading = call.method == QStringLiteral("read");
    if (!reading && call.method != QStringLiteral("write"))
        co_return MethodReply::notImplemented();
    const auto key = textArgument(call.arguments, QStringLiteral("key"));
    const auto value = textArgument(call.arguments, QStringLiteral("value"));
    if (!key || key->isEmpty() || (!reading && !value))
        co_return invalidArguments(
            reading ? QStringLiteral("key must be a text") : QStringLiteral("key and value must be texts"));
    // Each task named first: GCC 12 mishandles copies made inside a co_await expression.
    QCoro::Task<MethodReply> answer = reading ? readSecret(service, *key) : writeSecret(service, *key, *value);
    co_return co_await std::move(answer);
}

} // namespace

SecureStoragePlugin::SecureStoragePlugin(const PluginRegistrar &registrar, QString service)
    : _channel(pluginChannelName(QStringLiteral("secure_storage")), registrar.messenger())
{
    _channel.setMethodCallHandler([service](MethodCall call) { return answerSecureStorage(service, std::move(call)); });
}

} // namespace lagwarden
