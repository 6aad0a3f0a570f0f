#pragma once

#include <memory>

#include "channels/method_channel.h"
#include "host/plugins/plugin_registry.h"

namespace lagwarden {

class SecureStorage;

// Secret texts in the platform's secure store: the process's one KeychainSecureStorage, so App's own
// identity store and this channel see the same items. Channel "lagwarden/plugins/secure_storage":
// - "read" {key}: the stored text, or null when there is none;
// - "write" {key, value}: null.
// A store that cannot be reached or refuses answers "ERR_SECURE_STORAGE" with its reason, which never
// holds the secret. There is no plain-file fallback here.
class SecureStoragePlugin : public Plugin {
public:
    explicit SecureStoragePlugin(const PluginRegistrar &registrar);

private:
    MethodChannel _channel;
};

} // namespace lagwarden
