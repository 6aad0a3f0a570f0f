#include "state/upload_shaper.h"

namespace lagwarden {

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
