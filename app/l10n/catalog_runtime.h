#pragma once

#include <initializer_list>

#include <QString>

// What the generated catalog's getters call. The texts are compiled-in UTF-16 constants; the generator
// has already checked that every brace in a message or plural form is a placeholder in range.
namespace lagwarden::l10n {

enum class PluralCategory { zero, one, two, few, many, other };

QString catalogText(const char16_t *text);

// The template with each {n} replaced by the n-th argument.
QString formatMessage(const char16_t *text, std::initializer_list<QString> arguments);

// The CLDR category of the whole number `count` under the rule of `localeName` (its exact name, else its
// language, as ICU resolves it).
PluralCategory pluralCategory(const QString &localeName, qint64 count);

// `forms` points at six texts: zero, one, few, many, other (never null), then the fixed text that follows
// the chosen form; null where the message has none. The exact forms win for 0 and 1; every other count
// goes by the locale's category, and a category the message lacks takes "other". The count replaces {1}.
QString pluralMessage(const QString &localeName, const char16_t *const *forms, qint64 count);

} // namespace lagwarden::l10n
