#include "state/fix/upload_shaper.h"

#include <QPointer>

#include "services/fix/windows_helper_client.h"

namespace lagwarden {

UploadShaper::UploadShaper(
    const WindowsHelperClient &helper, UploadCapacity capacity, RefreshHelper refreshHelper, QObject *parent)
    : QObject(parent)
    , _helper(helper)
    , _capacity(std::move(capacity))
    , _refreshHelper(std::move(refreshHelper))
{
}

QCoro::Task<bool> UploadShaper::start(bool remember)
{
    QPointer<UploadShaper> self(this);
    std::optional<QString> refusal;
    try {
        Json arguments { { "remember", remember } };
        co_await _helper.request(QStringLiteral("shaper.start"), std::move(arguments));
    } catch (const std::exception &error) {
        refusal = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return false;
    if (refusal) {
        _running = false;
        _lastError = refusal;
        if (_refreshHelper)
            _refreshHelper();
        Q_EMIT changed();
        co_return false;
    }
    // The service has no transport in this build, so no answer ever gets here.
    co_return false;
}

void UploadShaper::stop(bool remember, bool keepError)
{
    _running = false;
    if (!keepError)
        _lastError.reset();
    // The remembered choice lives only in memory here: the limiter never starts, so there is no choice
    // of the user's to keep in a file.
    if (remember && _settings.enabled)
        _settings.enabled = false;
    _currentLimit.reset();
    _capped.clear();
    Q_EMIT changed();
}

void UploadShaper::updateSettings(UploadLimitSettings settings)
{
    if (settings == _settings)
        return;
    _settings = std::move(settings);
    Q_EMIT changed();
}

} // namespace lagwarden
