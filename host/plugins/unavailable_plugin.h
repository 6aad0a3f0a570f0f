#pragma once

#include <memory>
#include <vector>

#include "channels/method_channel.h"
#include "host/plugins/plugin_registry.h"

namespace lagwarden {

// A platform plugin this system has no counterpart of. Its channels answer every method with the error
// "ERR_UNAVAILABLE", so a caller learns at once that the feature is not there.
class UnavailablePlugin : public Plugin {
public:
    // `feature` names it in the error's message; `channels` are the plugin channel names it would serve.
    UnavailablePlugin(const PluginRegistrar &registrar, const QString &feature, const QStringList &channels);

private:
    std::vector<std::unique_ptr<MethodChannel>> _channels;
};

} // namespace lagwarden
