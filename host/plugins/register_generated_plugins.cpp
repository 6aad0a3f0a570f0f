#include "host/plugins/register_generated_plugins.h"

#include "host/plugins/file_picking_plugin.h"
#include "host/plugins/package_info_plugin.h"
#include "host/plugins/plugin_registry.h"
#include "host/plugins/secure_storage_plugin.h"
#include "host/plugins/sharing_plugin.h"
#include "host/plugins/unavailable_plugin.h"
#include "host/plugins/url_opening_plugin.h"

namespace lagwarden {

void RegisterGeneratedPlugins(PluginRegistry &registry)
{
    const PluginRegistrar &registrar = registry.registrar();
    registry.add(QStringLiteral("file_picking"), std::make_unique<FilePickingPlugin>(registrar));
    registry.add(QStringLiteral("push_messaging_core"),
        std::make_unique<UnavailablePlugin>(
            registrar, QStringLiteral("Push messaging"), QStringList { QStringLiteral("push_messaging_core") }));
    registry.add(QStringLiteral("push_messaging"),
        std::make_unique<UnavailablePlugin>(registrar, QStringLiteral("Push messaging"),
            QStringList { QStringLiteral("push_messaging"), QStringLiteral("push_installations"),
                QStringLiteral("push_delivery_reports") }));
    registry.add(QStringLiteral("secure_storage"), std::make_unique<SecureStoragePlugin>(registrar));
    registry.add(QStringLiteral("review_prompt"),
        std::make_unique<UnavailablePlugin>(
            registrar, QStringLiteral("The review prompt"), QStringList { QStringLiteral("review_prompt") }));
    registry.add(QStringLiteral("package_info"), std::make_unique<PackageInfoPlugin>(registrar));
    registry.add(QStringLiteral("sharing"), std::make_unique<SharingPlugin>(registrar));
    registry.add(QStringLiteral("url_opening"), std::make_unique<UrlOpeningPlugin>(registrar));
    registry.add(QStringLiteral("web_view"),
        std::make_unique<UnavailablePlugin>(
            registrar, QStringLiteral("The web view"), QStringList { QStringLiteral("web_view") }));
}

} // namespace lagwarden
