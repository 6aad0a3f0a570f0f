#pragma once

#include <QCborMap>

#include "channels/method_channel.h"
#include "host/plugins/plugin_registry.h"

namespace lagwarden {

// Tells what program this is. Channel "lagwarden/plugins/package_info": "getAll" is answered with
// {appName, packageName, version, buildNumber}, all texts.
class PackageInfoPlugin : public Plugin {
public:
    explicit PackageInfoPlugin(const PluginRegistrar &registrar);

    static QCborMap packageInfo();

private:
    MethodChannel _channel;
};

} // namespace lagwarden
