#include "l10n/catalog_runtime.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/unistr.h>

namespace lagwarden::l10n {

namespace {

enum FormSlot { zeroSlot, oneSlot, fewSlot, manySlot, otherSlot, afterSlot };

// Rules are parsed once per locale name: building them costs far more than a lookup. Catalogs may be
// used from worker threads, hence the lock.
const icu::PluralRules *rulesFor(const QString &localeName)
{
    static std::mutex mutex;
    static std::map<QString, std::unique_ptr<icu::PluralRules>> cache;
    const std::lock_guard lock(mutex);
    auto &rules = cache[localeName];
    if (!rules) {
        UErrorCode status = U_ZERO_ERROR;
        rules.reset(icu::PluralRules::forLocale(icu::Locale(localeName.toLatin1().constData()), status));
        if (U_FAILURE(status))
            rules.reset();
    }
    return rules.get();
}

} // namespace

QString catalogText(const char16_t *text)
{
    return QString::fromUtf16(text);
}

QString formatMessage(const char16_t *text, std::initializer_list<QString> arguments)
{
    const QStringView view(text);
    QString out;
    out.reserve(view.size() + 16 * qsizetype(arguments.size()));
    for (qsizetype i = 0; i < view.size(); ++i) {
        if (view[i] != u'{') {
            out += view[i];
            continue;
        }
        qsizetype end = i + 1;
        int number = 0;
        while (end < view.size() && view[end].isDigit()) {
            number = number * 10 + view[end].digitValue();
            ++end;
        }
        if (end == i + 1 || end >= view.size() || view[end] != u'}' || number < 1 || number > int(arguments.size())) {
            out += view[i]; // not a placeholder: the generator lets none through, so this is plain text
            continue;
        }
        out += *(arguments.begin() + (number - 1));
        i = end;
    }
    return out;
}

PluralCategory pluralCategory(const QString &localeName, qint64 count)
{
    const icu::PluralRules *rules = rulesFor(localeName);
    if (!rules)
        return PluralCategory::other;
    // Whole numbers beyond 2^53 lose digits as doubles; counts in this program never come near.
    const icu::UnicodeString keyword
        = count >= INT32_MIN && count <= INT32_MAX ? rules->select(int32_t(count)) : rules->select(double(count));
    if (keyword == u"zero")
        return PluralCategory::zero;
    if (keyword == u"one")
        return PluralCategory::one;
    if (keyword == u"two")
        return PluralCategory::two;
    if (keyword == u"few")
        return PluralCategory::few;
    if (keyword == u"many")
        return PluralCategory::many;
    return PluralCategory::other;
}

QString pluralMessage(const QString &localeName, const char16_t *const *forms, qint64 count)
{
    const char16_t *chosen = nullptr;
    if (count == 0 && forms[zeroSlot])
        chosen = forms[zeroSlot];
    else if (count == 1 && forms[oneSlot])
        chosen = forms[oneSlot];
    else {
        // No message has a "two" form, so the exact-2 step never applies.
        switch (pluralCategory(localeName, count)) {
        case PluralCategory::zero:
            chosen = forms[zeroSlot];
            break;
        case PluralCategory::one:
            chosen = forms[oneSlot];
            break;
        case PluralCategory::few:
            chosen = forms[fewSlot];
            break;
        case PluralCategory::many:
            chosen = forms[manySlot];
            break;
        case PluralCategory::two:
        case PluralCategory::other:
            break;
        }
    }
    if (!chosen)
        chosen = forms[otherSlot];
    QString text = formatMessage(chosen, { QString::number(count) });
    if (forms[afterSlot])
        text += QStringView(forms[afterSlot]);
    return text;
}

} // namespace lagwarden::l10n
