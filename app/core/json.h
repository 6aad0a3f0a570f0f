#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace lagwarden {

// Key order is part of every file and body format, so every JSON value of the project keeps insertion order.
using Json = nlohmann::ordered_json;

namespace json {

// Parses UTF-8 text. Invalid JSON or invalid UTF-8 gives no value; never throws.
std::optional<Json> parse(const QByteArray &bytes);
std::optional<Json> parse(const std::string &text);

// Compact text (or indented when indent >= 0). Reals keep their fraction ("20.0"), integers stay integers.
// Strings are always valid UTF-8 here, as every string entering a Json comes through QString.
QByteArray dump(const Json &value, int indent = -1);

Json string(const QString &text);
QString toQString(const std::string &text);

// Tolerant typed readers: a missing key, a non-object or a value of another type gives no value.
// readInt accepts only integers (2.0 is a real, not a count); readReal accepts any number.
std::optional<QString> readString(const Json &object, const char *key);
std::optional<qint64> readInt(const Json &object, const char *key);
std::optional<double> readReal(const Json &object, const char *key);
std::optional<bool> readBool(const Json &object, const char *key);
const Json *readObject(const Json &object, const char *key);
const Json *readArray(const Json &object, const char *key);

// Every string entry of an array under key; entries of other types are dropped.
QStringList readStringList(const Json &object, const char *key);

// Decodes each entry of an array under key with decode (returning std::optional<T>); an entry that
// decodes to nothing is dropped and the rest are kept.
template <typename Decode> auto readList(const Json &object, const char *key, Decode decode)
{
    using Item = typename std::invoke_result_t<Decode, const Json &>::value_type;
    std::vector<Item> items;
    if (const Json *array = readArray(object, key)) {
        items.reserve(array->size());
        for (const Json &entry : *array) {
            if (auto item = decode(entry))
                items.push_back(std::move(*item));
        }
    }
    return items;
}

} // namespace json
} // namespace lagwarden
