// catalog_generator: reads the English master table and the nine translation tables of the text catalog,
// checks every translation against the master, and writes the C++ sources of `AppLocalizations` and its
// ten locale catalogs. Run by the build (see app/l10n/l10n.cmake); a failed check fails the build with a
// message naming the locale and the key.
//
//   catalog_generator --master en.json [--table LOCALE=PATH]... [--site-host HOST] [--output DIR]
//
// Without --output it only checks the tables it is given. With --output every locale needs its table.
// Exit status: 0 when the tables are sound, 1 when a check failed, 2 for a bad command line.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

// A plural key takes six consecutive slots of a locale's text array: the five forms in this order, then
// the fixed text that follows whichever form was chosen. An absent form is a null pointer.
const std::vector<std::string> kFormSlots = { "zero", "one", "few", "many", "other" };
constexpr int kPluralSlots = 6;

// The token a table writes where the build's site host name goes ("download from {siteHost}/download").
const std::string kSiteHostToken = "{siteHost}";

struct LocaleInfo {
    std::string name; // the catalog's localeName
    std::string className;
    std::string baseClass;
    std::string fileSuffix; // app_localizations_<suffix>.cpp
    std::set<std::string> pluralForms; // the forms every plural message carries (zero only where English has it)
    std::string readThrough; // a regional table holds only its differences; the rest comes from this locale
};

const std::vector<LocaleInfo> kLocales = {
    { "de", "AppLocalizationsDe", "AppLocalizations", "de", { "one", "other" }, "" },
    { "en", "AppLocalizationsEn", "AppLocalizations", "en", { "one", "other" }, "" },
    { "es", "AppLocalizationsEs", "AppLocalizations", "es", { "one", "other" }, "" },
    { "fr", "AppLocalizationsFr", "AppLocalizations", "fr", { "one", "other" }, "" },
    { "id", "AppLocalizationsId", "AppLocalizations", "id", { "one", "other" }, "" },
    { "it", "AppLocalizationsIt", "AppLocalizations", "it", { "one", "other" }, "" },
    { "pt", "AppLocalizationsPt", "AppLocalizations", "pt", { "one", "other" }, "" },
    { "pt_BR", "AppLocalizationsPtBr", "AppLocalizationsPt", "pt_br", { "one", "other" }, "pt" },
    { "ru", "AppLocalizationsRu", "AppLocalizations", "ru", { "one", "few", "many", "other" }, "" },
    { "tr", "AppLocalizationsTr", "AppLocalizations", "tr", { "one", "other" }, "" },
};

const LocaleInfo *findLocale(const std::string &name)
{
    for (const LocaleInfo &locale : kLocales)
        if (locale.name == name)
            return &locale;
    return nullptr;
}

enum class Kind { text, message, plural };
enum class Type { integer, text };

const char *kindName(Kind kind)
{
    switch (kind) {
    case Kind::text:
        return "text";
    case Kind::message:
        return "message";
    case Kind::plural:
        return "plural";
    }
    return "?";
}

std::optional<Kind> parseKind(const std::string &name)
{
    if (name == "text")
        return Kind::text;
    if (name == "message")
        return Kind::message;
    if (name == "plural")
        return Kind::plural;
    return std::nullopt;
}

struct Entry {
    std::string key;
    Kind kind = Kind::text;
    std::string text; // text, or the template of a message
    std::vector<Type> placeholders; // message only; a plural's count is its one integer
    std::map<std::string, std::string> forms; // plural only
    std::optional<std::string> after; // plural only: fixed text after the chosen form
    std::set<std::string> otherOnly; // master only: locales whose forms are just "other" (and zero)
};

class Diagnostics {
public:
    void error(const std::string &where, const std::string &message)
    {
        std::cerr << "catalog_generator: error: " << where << ": " << message << "\n";
        ++_errors;
    }
    void warning(const std::string &where, const std::string &message)
    {
        std::cerr << "catalog_generator: warning: " << where << ": " << message << "\n";
    }
    int errors() const { return _errors; }

private:
    int _errors = 0;
};

std::string where(const std::string &locale, const std::string &key)
{
    return "locale " + locale + ", key " + key;
}

std::string replaceAll(std::string text, const std::string &from, const std::string &to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The placeholder numbers a template uses, or a complaint about a brace that is not one ("{x}", "{").
struct TemplateScan {
    std::set<int> used;
    std::string fault;
};

TemplateScan scanTemplate(const std::string &text)
{
    TemplateScan scan;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '{')
            continue;
        std::size_t j = i + 1;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9')
            ++j;
        if (j == i + 1 || j >= text.size() || text[j] != '}' || j - i > 4 || text[i + 1] == '0') {
            scan.fault = "has a brace that is not a placeholder {1}, {2}, ...";
            return scan;
        }
        scan.used.insert(std::stoi(text.substr(i + 1, j - i - 1)));
        i = j;
    }
    return scan;
}

// Any {n} in a plain text is a message typed as text by mistake.
bool hasPlaceholder(const std::string &text)
{
    const TemplateScan scan = scanTemplate(text);
    return !scan.used.empty();
}

std::optional<Json> readJson(const std::string &path, Diagnostics &diagnostics)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        diagnostics.error(path, "cannot be read");
        return std::nullopt;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    Json value = Json::parse(buffer.str(), nullptr, false);
    if (value.is_discarded()) {
        diagnostics.error(path, "is not valid JSON");
        return std::nullopt;
    }
    return value;
}

bool isIdentifier(const std::string &key)
{
    if (key.empty() || key[0] < 'a' || key[0] > 'z')
        return false;
    return std::all_of(key.begin(), key.end(),
        [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

const Json *member(const Json &object, const char *name)
{
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> stringMember(const Json &object, const char *name)
{
    const Json *value = member(object, name);
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

// The parts of an entry both kinds of table share: kind, text or forms, fixed text after the forms.
// Returns false (with the fault reported) when the entry's shape is unusable.
bool readEntryBody(
    const Json &json, Entry &entry, const std::string &at, const std::string &siteHost, Diagnostics &diagnostics)
{
    const auto kindText = stringMember(json, "kind");
    const auto kind = kindText ? parseKind(*kindText) : std::nullopt;
    if (!kind) {
        diagnostics.error(at, "has no kind \"text\", \"message\" or \"plural\"");
        return false;
    }
    entry.kind = *kind;
    if (entry.kind == Kind::plural) {
        const Json *forms = member(json, "forms");
        if (!forms || !forms->is_object() || forms->empty()) {
            diagnostics.error(at, "is a plural without its \"forms\"");
            return false;
        }
        for (const auto &[form, text] : forms->items()) {
            if (!text.is_string()) {
                diagnostics.error(at, "has a plural form \"" + form + "\" that is not a text");
                return false;
            }
            entry.forms[form] = replaceAll(text.get<std::string>(), kSiteHostToken, siteHost);
        }
        if (const Json *after = member(json, "after")) {
            if (!after->is_string()) {
                diagnostics.error(at, "has an \"after\" that is not a text");
                return false;
            }
            entry.after = replaceAll(after->get<std::string>(), kSiteHostToken, siteHost);
        }
        return true;
    }
    const auto text = stringMember(json, "text");
    if (!text) {
        diagnostics.error(at, "has no \"text\"");
        return false;
    }
    entry.text = replaceAll(*text, kSiteHostToken, siteHost);
    return true;
}

// Checks a plural entry's forms against the forms its locale must carry, and each form's placeholders.
void checkPluralForms(
    const Entry &entry, const Entry &master, const LocaleInfo &locale, const std::string &at, Diagnostics &diagnostics)
{
    std::set<std::string> required
        = master.otherOnly.count(locale.name) ? std::set<std::string> { "other" } : locale.pluralForms;
    if (master.forms.count("zero"))
        required.insert("zero");
    for (const std::string &form : required)
        if (!entry.forms.count(form))
            diagnostics.error(at, "lacks the plural form \"" + form + "\"");
    for (const auto &[form, text] : entry.forms) {
        if (!required.count(form)) {
            diagnostics.error(
                at, "carries the plural form \"" + form + "\", which " + locale.name + " does not use for this key");
            continue;
        }
        const TemplateScan scan = scanTemplate(text);
        if (!scan.fault.empty())
            diagnostics.error(at, "form \"" + form + "\" " + scan.fault);
        for (int n : scan.used)
            if (n != 1)
                diagnostics.error(
                    at, "form \"" + form + "\" uses {" + std::to_string(n) + "}, but a plural has only its count {1}");
    }
    // "other" covers counts no other form names, so it must show the count wherever English does.
    const auto other = entry.forms.find("other");
    const auto masterOther = master.forms.find("other");
    if (other != entry.forms.end() && masterOther != master.forms.end()
        && scanTemplate(masterOther->second).used.count(1) && !scanTemplate(other->second).used.count(1))
        diagnostics.error(at, "drops placeholder {1} from the form \"other\"");
    if (master.after.has_value() != entry.after.has_value())
        diagnostics.error(at,
            master.after ? "lacks the fixed text \"after\" its plural forms"
                         : "has a fixed text \"after\" that the key does not have");
}

void checkMessage(const Entry &entry, const Entry &master, const std::string &at, Diagnostics &diagnostics)
{
    const TemplateScan scan = scanTemplate(entry.text);
    if (!scan.fault.empty()) {
        diagnostics.error(at, scan.fault);
        return;
    }
    const int count = int(master.placeholders.size());
    for (int n : scan.used)
        if (n < 1 || n > count)
            diagnostics.error(at,
                "uses {" + std::to_string(n) + "}, but the key has " + std::to_string(count) + " placeholder"
                    + (count == 1 ? "" : "s"));
    for (int n : scanTemplate(master.text).used)
        if (!scan.used.count(n))
            diagnostics.error(at, "drops placeholder {" + std::to_string(n) + "}");
}

struct Master {
    std::vector<Entry> entries;
    std::map<std::string, std::size_t> index;
};

std::optional<Master> readMaster(const std::string &path, const std::string &siteHost, Diagnostics &diagnostics)
{
    const auto json = readJson(path, diagnostics);
    if (!json)
        return std::nullopt;
    const Json *entries = json->is_object() ? member(*json, "entries") : nullptr;
    if (stringMember(*json, "locale") != std::optional<std::string>("en") || !entries || !entries->is_array()) {
        diagnostics.error(path, "is not the English table: it needs \"locale\": \"en\" and an \"entries\" list");
        return std::nullopt;
    }
    const LocaleInfo &english = *findLocale("en");
    Master master;
    for (const Json &item : *entries) {
        Entry entry;
        const auto key = item.is_object() ? stringMember(item, "key") : std::nullopt;
        if (!key || !isIdentifier(*key)) {
            diagnostics.error("locale en", "an entry has no key in lower camel case: " + item.dump());
            continue;
        }
        entry.key = *key;
        const std::string at = where("en", entry.key);
        if (master.index.count(entry.key)) {
            diagnostics.error(at, "appears twice");
            continue;
        }
        if (!readEntryBody(item, entry, at, siteHost, diagnostics))
            continue;
        if (entry.kind == Kind::text && hasPlaceholder(entry.text))
            diagnostics.error(at, "is a text with a placeholder: make it a message");
        if (entry.kind == Kind::message) {
            const Json *types = member(item, "placeholders");
            if (!types || !types->is_array() || types->empty()) {
                diagnostics.error(at, "is a message without its \"placeholders\" list");
                continue;
            }
            for (const Json &type : *types) {
                if (type == "int")
                    entry.placeholders.push_back(Type::integer);
                else if (type == "text")
                    entry.placeholders.push_back(Type::text);
                else
                    diagnostics.error(at, "has a placeholder type other than \"int\" or \"text\": " + type.dump());
            }
            checkMessage(entry, entry, at, diagnostics);
        }
        if (entry.kind == Kind::plural) {
            entry.placeholders = { Type::integer };
            if (const Json *otherOnly = member(item, "otherOnly")) {
                for (const Json &name : *otherOnly) {
                    if (!name.is_string() || !findLocale(name.get<std::string>()))
                        diagnostics.error(at, "names an unknown locale in \"otherOnly\": " + name.dump());
                    else
                        entry.otherOnly.insert(name.get<std::string>());
                }
            }
            checkPluralForms(entry, entry, english, at, diagnostics);
        }
        master.index[entry.key] = master.entries.size();
        master.entries.push_back(std::move(entry));
    }
    return master;
}

// A locale's texts by slot, resolved: its own text, else its read-through locale's, else English.
using Slots = std::vector<std::optional<std::string>>;

struct Layout {
    std::vector<int> firstSlot; // by master entry
    int slotCount = 0;
};

Layout layoutOf(const Master &master)
{
    Layout layout;
    for (const Entry &entry : master.entries) {
        layout.firstSlot.push_back(layout.slotCount);
        layout.slotCount += entry.kind == Kind::plural ? kPluralSlots : 1;
    }
    return layout;
}

void putEntry(Slots &slots, int first, const Entry &entry)
{
    if (entry.kind != Kind::plural) {
        slots[first] = entry.text;
        return;
    }
    for (int i = 0; i < kPluralSlots; ++i)
        slots[first + i] = std::nullopt;
    for (std::size_t i = 0; i < kFormSlots.size(); ++i) {
        const auto form = entry.forms.find(kFormSlots[i]);
        if (form != entry.forms.end())
            slots[first + int(i)] = form->second;
    }
    slots[first + kPluralSlots - 1] = entry.after;
}

// Reads one translation table, checks it against the master and lays its texts over `base` (English, or
// the read-through locale's resolved texts).
Slots readTranslation(const std::string &path, const LocaleInfo &locale, const Master &master, const Layout &layout,
    const Slots &base, const std::string &siteHost, Diagnostics &diagnostics)
{
    Slots slots = base;
    const auto json = readJson(path, diagnostics);
    if (!json)
        return slots;
    const Json *entries = json->is_object() ? member(*json, "entries") : nullptr;
    if (stringMember(*json, "locale") != std::optional<std::string>(locale.name) || !entries || !entries->is_array()) {
        diagnostics.error(path,
            "is not the table of locale " + locale.name + ": it needs \"locale\": \"" + locale.name
                + "\" and an \"entries\" list");
        return slots;
    }
    const Json *pendingValue = member(*json, "pending");
    const bool pending = pendingValue && pendingValue->is_boolean() && pendingValue->get<bool>();
    std::set<std::string> seen;
    for (const Json &item : *entries) {
        const auto key = item.is_object() ? stringMember(item, "key") : std::nullopt;
        if (!key) {
            diagnostics.error("locale " + locale.name, "an entry has no key: " + item.dump());
            continue;
        }
        const std::string at = where(locale.name, *key);
        const auto found = master.index.find(*key);
        if (found == master.index.end()) {
            diagnostics.error(at, "is not a key of the English table");
            continue;
        }
        if (!seen.insert(*key).second) {
            diagnostics.error(at, "appears twice");
            continue;
        }
        const Entry &masterEntry = master.entries[found->second];
        Entry entry;
        entry.key = *key;
        if (!readEntryBody(item, entry, at, siteHost, diagnostics))
            continue;
        if (entry.kind != masterEntry.kind) {
            diagnostics.error(at,
                std::string("is a ") + kindName(entry.kind) + ", but the English table has a "
                    + kindName(masterEntry.kind));
            continue;
        }
        if (entry.kind == Kind::text && hasPlaceholder(entry.text))
            diagnostics.error(at, "uses a placeholder, but the key is a text without placeholders");
        if (entry.kind == Kind::message)
            checkMessage(entry, masterEntry, at, diagnostics);
        if (entry.kind == Kind::plural)
            checkPluralForms(entry, masterEntry, locale, at, diagnostics);
        putEntry(slots, layout.firstSlot[found->second], entry);
    }
    if (!locale.readThrough.empty())
        return slots;
    std::vector<std::string> missing;
    for (const Entry &entry : master.entries)
        if (!seen.count(entry.key))
            missing.push_back(entry.key);
    if (missing.empty())
        return slots;
    if (pending) {
        diagnostics.warning("locale " + locale.name,
            "the translation is pending: " + std::to_string(missing.size()) + " of "
                + std::to_string(master.entries.size()) + " keys fall back to English");
        return slots;
    }
    // Name every missing key up to a point; past it the count says enough.
    constexpr std::size_t kNamed = 20;
    for (std::size_t i = 0; i < missing.size() && i < kNamed; ++i)
        diagnostics.error(where(locale.name, missing[i]), "is missing from the table");
    if (missing.size() > kNamed)
        diagnostics.error(
            "locale " + locale.name, "and " + std::to_string(missing.size() - kNamed) + " more keys are missing");
    return slots;
}

// ---- Code emission ----

// A C++ UTF-16 literal. Non-ASCII characters become universal character names and controls octal
// escapes, so the generated file is plain ASCII whatever the compiler's source character set.
std::string literal(const std::string &utf8)
{
    std::string out = "u\"";
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char c = utf8[i];
        unsigned codePoint = c;
        int length = 1;
        if (c >= 0xF0) {
            codePoint = c & 0x07;
            length = 4;
        } else if (c >= 0xE0) {
            codePoint = c & 0x0F;
            length = 3;
        } else if (c >= 0xC0) {
            codePoint = c & 0x1F;
            length = 2;
        }
        for (int k = 1; k < length && i + k < utf8.size(); ++k)
            codePoint = (codePoint << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += length;
        char buffer[16];
        if (codePoint == '"' || codePoint == '\\') {
            out += '\\';
            out += char(codePoint);
        } else if (codePoint == '\n') {
            out += "\\n";
        } else if (codePoint < 0x20 || codePoint == 0x7F) {
            std::snprintf(buffer, sizeof buffer, "\\%03o", codePoint);
            out += buffer;
        } else if (codePoint < 0x80) {
            out += char(codePoint);
        } else if (codePoint < 0x10000) {
            std::snprintf(buffer, sizeof buffer, "\\u%04X", codePoint);
            out += buffer;
        } else {
            std::snprintf(buffer, sizeof buffer, "\\U%08X", codePoint);
            out += buffer;
        }
    }
    return out + "\"";
}

const char *const kBanner
    = "// Generated by catalog_generator from app/l10n/catalog: edit the tables, not this file.\n";

std::string signature(const Entry &entry, const std::string &qualifier)
{
    std::string out = "QString " + qualifier + entry.key + "(";
    if (entry.kind == Kind::plural)
        return out + "qint64 count) const";
    for (std::size_t i = 0; i < entry.placeholders.size(); ++i) {
        if (i)
            out += ", ";
        out += entry.placeholders[i] == Type::integer ? "qint64 p" : "const QString &p";
        out += std::to_string(i + 1);
    }
    return out + ") const";
}

std::string header(const Master &master)
{
    std::ostringstream out;
    out << kBanner << R"(#pragma once

#include <memory>
#include <stdexcept>

#include <QString>

#include "l10n/app_locale.h"

namespace lagwarden {

class AppLocalizationsDelegate;

// The text catalog: one getter per plain text and one method per message, whose placeholders are taken
// in order (integers are written as plain decimal digits, texts inserted unchanged). A catalog is an
// immutable value: copies are cheap and share the compiled-in texts. Screens get theirs from
// appStrings(), code without a screen from appStringsForSystemLocale().
class AppLocalizations {
public:
    virtual ~AppLocalizations();
    AppLocalizations(const AppLocalizations &) = default;
    AppLocalizations &operator=(const AppLocalizations &) = default;

    // "de", "en", "es", "fr", "id", "it", "pt", "pt_BR", "ru" or "tr"; chooses the plural rule.
    const QString &localeName() const { return _localeName; }

    // The loader the localization scope uses (isSupported, load, shouldReload).
    static const AppLocalizationsDelegate &delegate();

    static constexpr int keyCount = )"
        << master.entries.size() << R"(;

)";
    for (const Entry &entry : master.entries)
        out << "    " << signature(entry, "") << ";\n";
    out << R"(
protected:
    AppLocalizations(QString localeName, const char16_t *const *texts);

private:
    QString _localeName;
    const char16_t *const *_texts; // by slot, compiled in; a plural takes six slots
};

)";
    for (const LocaleInfo &locale : kLocales) {
        const bool isBase = locale.className == "AppLocalizationsPt";
        out << "class " << locale.className << (isBase ? "" : " final") << " : public " << locale.baseClass
            << " {\npublic:\n    " << locale.className << "();\n";
        if (isBase)
            out << "\nprotected:\n    " << locale.className << "(QString localeName, const char16_t *const *texts);\n";
        out << "};\n\n";
    }
    out << R"(// The language of the locale is not one of the catalog's nine.
class UnsupportedLocaleError : public std::runtime_error {
public:
    explicit UnsupportedLocaleError(const AppLocale &locale);
    const AppLocale &locale() const { return _locale; }

private:
    AppLocale _locale;
};

// A new catalog for the locale: the Brazilian one for pt with country BR, else the one of the language
// (codes compared in their current form, so "in" is Indonesian). Throws UnsupportedLocaleError.
std::unique_ptr<AppLocalizations> lookupAppLocalizations(const AppLocale &locale);

} // namespace lagwarden
)";
    return out.str();
}

std::string catalogSource(const Master &master, const Layout &layout)
{
    std::ostringstream out;
    out << kBanner << R"(#include "l10n/generated/app_localizations.h"

#include "l10n/catalog_runtime.h"

namespace lagwarden {

AppLocalizations::AppLocalizations(QString localeName, const char16_t *const *texts)
    : _localeName(std::move(localeName))
    , _texts(texts)
{
}

AppLocalizations::~AppLocalizations() = default;

)";
    for (std::size_t i = 0; i < master.entries.size(); ++i) {
        const Entry &entry = master.entries[i];
        const int slot = layout.firstSlot[i];
        out << signature(entry, "AppLocalizations::") << "\n{\n    return ";
        if (entry.kind == Kind::text) {
            out << "l10n::catalogText(_texts[" << slot << "]);\n}\n\n";
        } else if (entry.kind == Kind::plural) {
            out << "l10n::pluralMessage(_localeName, _texts + " << slot << ", count);\n}\n\n";
        } else {
            out << "l10n::formatMessage(_texts[" << slot << "], {";
            for (std::size_t p = 0; p < entry.placeholders.size(); ++p) {
                if (p)
                    out << ", ";
                const std::string name = std::string("p").append(std::to_string(p + 1));
                if (entry.placeholders[p] == Type::integer)
                    out << "QString::number(" << name << ")";
                else
                    out << name;
            }
            out << "});\n}\n\n";
        }
    }
    out << R"(UnsupportedLocaleError::UnsupportedLocaleError(const AppLocale &locale)
    : std::runtime_error("AppLocalizations.delegate failed to load unsupported locale \"" + locale.toString().toStdString()
                         + "\". This is likely a fault of the catalog's generator; please report it with a "
                           "reproducible sample.")
    , _locale(locale)
{
}

std::unique_ptr<AppLocalizations> lookupAppLocalizations(const AppLocale &locale)
{
    const AppLocale current = locale.currentForm();
    if (current.languageCode == u"pt" && current.countryCode == u"BR")
        return std::make_unique<AppLocalizationsPtBr>();
)";
    for (const LocaleInfo &locale : kLocales) {
        if (!locale.readThrough.empty())
            continue;
        out << "    if (current.languageCode == u\"" << locale.name << "\")\n        return std::make_unique<"
            << locale.className << ">();\n";
    }
    out << R"(    throw UnsupportedLocaleError(current);
}

} // namespace lagwarden
)";
    return out.str();
}

std::string localeSource(const LocaleInfo &locale, const Slots &slots)
{
    std::ostringstream out;
    out << kBanner << "#include \"l10n/generated/app_localizations.h\"\n\nnamespace lagwarden {\n\nnamespace {\n\n"
        << "const char16_t *const texts[] = {\n";
    for (const auto &text : slots)
        out << "    " << (text ? literal(*text) : "nullptr") << ",\n";
    out << "};\n\n} // namespace\n\n";
    if (locale.readThrough.empty()) {
        out << locale.className << "::" << locale.className << "()\n    : AppLocalizations(QStringLiteral(\""
            << locale.name << "\"), texts)\n{\n}\n\n";
    } else {
        out << locale.className << "::" << locale.className << "()\n    : " << locale.baseClass << "(QStringLiteral(\""
            << locale.name << "\"), texts)\n{\n}\n\n";
    }
    if (locale.className == "AppLocalizationsPt")
        out << locale.className << "::" << locale.className
            << "(QString localeName, const char16_t *const *texts)\n    : AppLocalizations(std::move(localeName), "
               "texts)\n{\n}\n\n";
    out << "} // namespace lagwarden\n";
    return out.str();
}

bool writeFile(const std::filesystem::path &path, const std::string &content, Diagnostics &diagnostics)
{
    // Same content, same file: an untouched timestamp spares the recompilation of everything after it.
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::stringstream existing;
            existing << in.rdbuf();
            if (existing.str() == content)
                return true;
        }
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
    file.close();
    if (!file) {
        diagnostics.error(path.string(), "cannot be written");
        return false;
    }
    return true;
}

int usage()
{
    std::cerr << "usage: catalog_generator --master en.json [--table LOCALE=PATH]... [--site-host HOST] "
                 "[--output DIR]\n";
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    std::string masterPath;
    std::string outputDir;
    std::string siteHost = "lagwarden.com";
    std::map<std::string, std::string> tables;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (i + 1 >= argc)
            return usage();
        const std::string value = argv[++i];
        if (argument == "--master") {
            masterPath = value;
        } else if (argument == "--output") {
            outputDir = value;
        } else if (argument == "--site-host") {
            siteHost = value;
        } else if (argument == "--table") {
            const auto equals = value.find('=');
            if (equals == std::string::npos)
                return usage();
            const std::string name = value.substr(0, equals);
            if (!findLocale(name) || name == "en") {
                std::cerr << "catalog_generator: error: --table names the unknown locale " << name << "\n";
                return 2;
            }
            tables[name] = value.substr(equals + 1);
        } else {
            return usage();
        }
    }
    if (masterPath.empty())
        return usage();

    Diagnostics diagnostics;
    const auto master = readMaster(masterPath, siteHost, diagnostics);
    if (!master)
        return 1;
    const Layout layout = layoutOf(*master);
    Slots english(layout.slotCount);
    for (std::size_t i = 0; i < master->entries.size(); ++i)
        putEntry(english, layout.firstSlot[i], master->entries[i]);

    std::map<std::string, Slots> resolved { { "en", english } };
    // A read-through locale comes after the locale it reads through (pt before pt_BR in the list).
    for (const LocaleInfo &locale : kLocales) {
        if (locale.name == "en")
            continue;
        const Slots &base = locale.readThrough.empty() ? english : resolved.at(locale.readThrough);
        const auto table = tables.find(locale.name);
        if (table == tables.end()) {
            if (!outputDir.empty())
                diagnostics.error("locale " + locale.name, "no table given");
            resolved[locale.name] = base;
            continue;
        }
        resolved[locale.name] = readTranslation(table->second, locale, *master, layout, base, siteHost, diagnostics);
    }
    if (diagnostics.errors())
        return 1;
    if (outputDir.empty())
        return 0;

    const std::filesystem::path output(outputDir);
    std::error_code error;
    std::filesystem::create_directories(output, error);
    bool written = writeFile(output / "app_localizations.h", header(*master), diagnostics)
        && writeFile(output / "app_localizations.cpp", catalogSource(*master, layout), diagnostics);
    for (const LocaleInfo &locale : kLocales)
        written = written
            && writeFile(output / ("app_localizations_" + locale.fileSuffix + ".cpp"),
                localeSource(locale, resolved.at(locale.name)), diagnostics);
    return written ? 0 : 1;
}
