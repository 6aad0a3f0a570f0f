#pragma once

#include <QUrl>

#include "channels/method_channel.h"
#include "host/plugins/plugin_registry.h"

namespace lagwarden {

// Opens web pages, mail links and files with the user's default program. Channel
// "lagwarden/plugins/url_opening": "canOpen" {url} and "open" {url}, both answered with a Boolean.
class UrlOpeningPlugin : public Plugin {
public:
    explicit UrlOpeningPlugin(const PluginRegistrar &registrar);

    // Absolute http, https and mailto addresses and local files only: any other scheme would hand the
    // address to whatever program has claimed that scheme on this machine.
    static bool canOpen(const QUrl &url);

private:
    MethodChannel _channel;
};

} // namespace lagwarden
