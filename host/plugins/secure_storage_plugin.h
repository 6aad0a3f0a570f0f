#pragma once

#include <QString>

#include "channels/method_channel.h"
#include "host/plugins/plugin_registry.h"

namespace lagwarden {

// Secret texts in the platform's secure store (the Secret Service here, through qtkeychain), under one
// service name: the program's, unless a test names its own. App's secure store is a client of this
// channel, so the process has one way to its items. Registered once by the main window. Channel
// "lagwarden/plugins/secure_storage":
// - "read" {key}: the stored text, or null when there is none;
// - "write" {key, value}: null.
// A store that cannot be reached or refuses answers "ERR_SECURE_STORAGE" with its reason, which never
// holds the secret. There is no plain-file fallback here.
class SecureStoragePlugin : public Plugin {
public:
    static constexpr char programService[] = "com.lagwarden.app";

    explicit SecureStoragePlugin(
        const PluginRegistrar &registrar, QString service = QString::fromLatin1(programService));

private:
    MethodChannel _channel;
};

} // namespace lagwarden
