#pragma once

namespace lagwarden {

class PluginRegistry;

// Registers every platform plugin with the registry under its own key, in this order: file_picking,
// push_messaging_core, push_messaging, secure_storage, review_prompt, package_info, sharing, url_opening,
// web_view. Push messaging, the review prompt and the web view have no counterpart on this system: their
// channels answer "ERR_UNAVAILABLE".
void RegisterGeneratedPlugins(PluginRegistry &registry);

} // namespace lagwarden
