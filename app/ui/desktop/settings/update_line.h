#pragma once

#include <optional>

#include <QString>

#include "services/settings/desktop_update_manifest.h"

namespace lagwarden {

class AppLocalizations;

// The state of the last update check in one sentence of the user's language, with the reason when it
// offers nothing: "Not measured yet." before the first, up to date, the version offered, or why the check is
// unavailable. Settings' update line and the header's refresh say it.
QString updateLineText(const AppLocalizations &strings, const std::optional<DesktopUpdateResult> &result);

} // namespace lagwarden
