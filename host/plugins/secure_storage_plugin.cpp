#include "host/plugins/secure_storage_plugin.h"

#include <QPointer>

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

namespace lagwarden {

namespace {

const QString service = QStringLiteral("Lagwarden");

// Runs a job to its end. The job deletes itself once it has reported (its default), so its results are
// read here, before control goes back to the event loop.
QCoro::Task<MethodReply> runJob(QKeychain::Job *job, bool reading)
{
    QPointer<QKeychain::Job> guard = job;
    job->setInsecureFallback(false); // a secret must never land in a plain settings file
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    if (!guard)
        co_return MethodReply::error(QStringLiteral("ERR_SECURE_STORAGE"), QStringLiteral("the store went away"));
    switch (job->error()) {
    case QKeychain::NoError:
        if (reading)
            co_return MethodReply::success(static_cast<QKeychain::ReadPasswordJob *>(job)->textData());
        co_return MethodReply::success();
    case QKeychain::EntryNotFound: // nothing stored, or nothing left to delete
        co_return MethodReply::success();
    default:
        co_return MethodReply::error(QStringLiteral("ERR_SECURE_STORAGE"), job->errorString());
    }
}

QCoro::Task<MethodReply> answerSecureStorage(MethodCall call)
{
    const auto key = textArgument(call.arguments, QStringLiteral("key"));
    if (call.method == QStringLiteral("read")) {
        if (!key || key->isEmpty())
            co_return invalidArguments(QStringLiteral("key must be a text"));
        auto *job = new QKeychain::ReadPasswordJob(service);
        job->setKey(*key);
        co_return co_await runJob(job, true);
    }
    if (call.method == QStringLiteral("write")) {
        const auto value = textArgument(call.arguments, QStringLiteral("value"));
        if (!key || key->isEmpty() || !value)
            co_return invalidArguments(QStringLiteral("key and value must be texts"));
        auto *job = new QKeychain::WritePasswordJob(service);
        job->setKey(*key);
        job->setTextData(*value);
        co_return co_await runJob(job, false);
    }
    if (call.method == QStringLiteral("delete")) {
        if (!key || key->isEmpty())
            co_return invalidArguments(QStringLiteral("key must be a text"));
        auto *job = new QKeychain::DeletePasswordJob(service);
        job->setKey(*key);
        co_return co_await runJob(job, false);
    }
    co_return MethodReply::notImplemented();
}

} // namespace

SecureStoragePlugin::SecureStoragePlugin(const PluginRegistrar &registrar)
    : _channel(pluginChannelName(QStringLiteral("secure_storage")), registrar.messenger())
{
    _channel.setMethodCallHandler(answerSecureStorage);
}

} // namespace lagwarden
