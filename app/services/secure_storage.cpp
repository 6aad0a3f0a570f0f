#include "services/secure_storage.h"

#include <qt6keychain/keychain.h>

#include "core/async.h"

namespace lagwarden {

namespace {

// Runs a prepared job to its end. The job is connected before it starts, so a backend that fails at
// once is still heard.
QCoro::Task<void> runJob(QKeychain::Job *job)
{
    Completion<void> finished;
    QObject::connect(job, &QKeychain::Job::finished, job, [finished]() mutable { finished.set(); });
    job->start();
    co_await finished.wait();
}

} // namespace

KeychainSecureStorage::KeychainSecureStorage(QString service)
    : _service(std::move(service))
{
}

std::shared_ptr<SecureStorage> KeychainSecureStorage::shared()
{
    static const std::shared_ptr<SecureStorage> storage
        = std::make_shared<KeychainSecureStorage>(QStringLiteral("com.lagwarden.app"));
    return storage;
}

QCoro::Task<std::optional<QString>> KeychainSecureStorage::read(QString key)
{
    // Owned here, not by autoDelete: the job must outlive the wait for its signal.
    const auto job = std::make_unique<QKeychain::ReadPasswordJob>(_service);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    co_await runJob(job.get());
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw SecureStorageError("secure store read failed: " + job->errorString().toStdString());
    co_return job->textData();
}

QCoro::Task<void> KeychainSecureStorage::write(QString key, QString value)
{
    const auto job = std::make_unique<QKeychain::WritePasswordJob>(_service);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->setTextData(value);
    co_await runJob(job.get());
    if (job->error() != QKeychain::NoError)
        throw SecureStorageError("secure store write failed: " + job->errorString().toStdString());
}

} // namespace lagwarden
