#pragma once

#include <memory>
#include <optional>

#include <QObject>

#include "l10n/app_locale.h"
#include "l10n/generated/app_localizations.h"

namespace lagwarden {

// Holds the catalog of a view tree. The root view makes one as a child of its top object and sets the
// resolved locale on every rebuild; appStrings() finds it from any object below. Emits changed() when
// the catalog was replaced, so screens that read it rebuild.
class LocalizationScope : public QObject {
    Q_OBJECT
public:
    explicit LocalizationScope(QObject *parent);
    ~LocalizationScope() override;

    // Loads the catalog through AppLocalizations::delegate() unless the locale is the one loaded already.
    // An unsupported locale leaves no catalog, so appStrings() falls back to English.
    void setLocale(const AppLocale &locale);
    const std::optional<AppLocale> &locale() const { return _locale; }
    // Null until a supported locale was set.
    const AppLocalizations *catalog() const { return _catalog.get(); }

signals:
    void changed();

private:
    std::optional<AppLocale> _locale;
    std::unique_ptr<AppLocalizations> _catalog;
};

} // namespace lagwarden
