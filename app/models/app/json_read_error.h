#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include <QList>
#include <QString>

#include "core/json.h"

namespace lagwarden {

// A stored record whose JSON holds a value of the wrong kind (a text where a number belongs, a list where
// an object belongs). The record's reader throws it; the caller decides, usually by skipping the record.
class JsonReadError : public std::runtime_error {
public:
    explicit JsonReadError(const std::string &detail)
        : std::runtime_error(detail)
    {
    }
};

// Strict readers of one key, for records whose absent keys take defaults but whose wrongly typed keys
// make the whole record unreadable. A missing key and null both give no value; a value of another kind
// throws JsonReadError naming the key.
namespace field {

std::optional<QString> text(const Json &object, const char *key);
// Any JSON number, as a real.
std::optional<double> real(const Json &object, const char *key);
// Any JSON number, truncated toward zero (12.7 -> 12); values beyond the qint64 range saturate.
std::optional<qint64> whole(const Json &object, const char *key);
std::optional<bool> boolean(const Json &object, const char *key);
// The object or array under key, or null for a missing or null key.
const Json *object(const Json &object, const char *key);
const Json *array(const Json &object, const char *key);
// A list of reals: anything but an array reads as empty, and elements that are not numbers are dropped.
QList<double> realList(const Json &object, const char *key);

// The entries of a list of objects, each read by `read`; a missing or null list is empty, and an entry that
// is not an object throws JsonReadError.
template <typename Read> auto objectList(const Json &object, const char *key, Read read)
{
    QList<std::invoke_result_t<Read, const Json &>> items;
    if (const Json *list = array(object, key)) {
        for (const Json &entry : *list) {
            if (!entry.is_object())
                throw JsonReadError(std::string("an entry of \"") + key + "\" is not an object");
            items.append(read(entry));
        }
    }
    return items;
}

} // namespace field
} // namespace lagwarden
