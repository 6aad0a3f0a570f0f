#pragma once

#include <QStringList>

#include "channels/method_channel.h"
#include "host/plugins/plugin_registry.h"

class QWidget;

namespace lagwarden {

// The file-open dialog, in front of the main window. Channel "lagwarden/plugins/file_picking":
// "openFile" {title (optional), allowedExtensions (optional list of texts such as "log")} is answered
// with the chosen file's path, or null when the user cancels.
class FilePickingPlugin : public Plugin {
public:
    explicit FilePickingPlugin(const PluginRegistrar &registrar);

    // The dialog's filter for those extensions; nullopt when one is not plain letters and digits, which
    // could otherwise end the filter early and widen it.
    static std::optional<QString> nameFilter(const QStringList &extensions);

private:
    MethodChannel _channel;
};

} // namespace lagwarden
