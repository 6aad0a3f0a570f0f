#pragma once

#include <QUrl>

#include "channels/method_channel.h"
#include "host/plugins/plugin_registry.h"

namespace lagwarden {

// Shares a text. This desktop has no system share sheet, so the text goes to the user's mail program as
// a new message. Channel "lagwarden/plugins/sharing": "share" {text, subject (optional)}, answered with
// whether a program took it.
class SharingPlugin : public Plugin {
public:
    explicit SharingPlugin(const PluginRegistrar &registrar);

    // The mailto address of a new message with that subject and body; every character that could end a
    // field or the address is percent-encoded, and line breaks become CR LF as mail links require.
    static QUrl messageAddress(const QString &text, const QString &subject);

private:
    MethodChannel _channel;
};

} // namespace lagwarden
