#pragma once

#include "channels/method_channel.h"
#include "host/plugins/plugin_registry.h"

namespace lagwarden {

// Secret texts in the desktop's secure store (the Secret Service, through qtkeychain), under the service
// name "Lagwarden". Channel "lagwarden/plugins/secure_storage":
// - "read" {key}: the stored text, or null when there is none;
// - "write" {key, value}: null;
// - "delete" {key}: null, also when there was nothing to delete.
// A store that cannot be reached or refuses answers "ERR_SECURE_STORAGE" with its reason. Nothing is ever
// kept outside the secure store: there is no plain-file fallback here.
class SecureStoragePlugin : public Plugin {
public:
    explicit SecureStoragePlugin(const PluginRegistrar &registrar);

private:
    MethodChannel _channel;
};

} // namespace lagwarden
