#include "support/catalog_stand_in.h"

namespace lagwarden::test {

AppCatalog catalogFollowingTheSystem()
{
    return AppCatalog([] { return std::optional<AppLocale>(); }, platformPreferredLocales);
}

AppCatalog catalogIn(const AppLocale &locale)
{
    return AppCatalog([locale] { return std::optional<AppLocale>(locale); }, platformPreferredLocales);
}

} // namespace lagwarden::test
