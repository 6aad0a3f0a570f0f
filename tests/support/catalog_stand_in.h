#pragma once

#include "l10n/app_locale.h"
#include "l10n/app_strings.h"

namespace lagwarden::test {

// The catalog handle of a user who chose no language: the system's preferred locales decide, as on a
// fresh installation.
AppCatalog catalogFollowingTheSystem();

// The catalog handle of a user who chose `locale`, whatever the system's languages.
AppCatalog catalogIn(const AppLocale &locale);

} // namespace lagwarden::test
