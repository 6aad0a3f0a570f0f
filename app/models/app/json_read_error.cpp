#include "models/app/json_read_error.h"

#include <cmath>
#include <limits>

namespace lagwarden::field {

namespace {

// The value under key, or null when the key is missing or the value is null.
const Json *present(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

[[noreturn]] void wrongKind(const char *key, const char *expected)
{
    throw JsonReadError(std::string("\"") + key + "\" is not " + expected);
}

qint64 truncated(const Json &number)
{
    if (number.is_number_unsigned()) {
        const auto value = number.get<std::uint64_t>();
        return value > std::uint64_t(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                         : qint64(value);
    }
    if (number.is_number_integer())
        return number.get<qint64>();
    const double value = std::trunc(number.get<double>());
    // 2^63 is exactly representable; anything at or beyond it saturates instead of overflowing the cast.
    if (!(value < 9223372036854775808.0))
        return std::numeric_limits<qint64>::max();
    if (!(value >= -9223372036854775808.0))
        return std::numeric_limits<qint64>::min();
    return qint64(value);
}

} // namespace

std::optional<QString> text(const Json &object, const char *key)
{
    const Json *value = present(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        wrongKind(key, "a text");
    return json::toQString(value->get_ref<const std::string &>());
}

std::optional<double> real(const Json &object, const char *key)
{
    const Json *value = present(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_number())
        wrongKind(key, "a number");
    return value->get<double>();
}

std::optional<qint64> whole(const Json &object, const char *key)
{
    const Json *value = present(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_number())
        wrongKind(key, "a number");
    return truncated(*value);
}

std::optional<bool> boolean(const Json &object, const char *key)
{
    const Json *value = present(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_boolean())
        wrongKind(key, "a Boolean");
    return value->get<bool>();
}

const Json *object(const Json &object, const char *key)
{
    const Json *value = present(object, key);
    if (value && !value->is_object())
        wrongKind(key, "an object");
    return value;
}

const Json *array(const Json &object, const char *key)
{
    const Json *value = present(object, key);
    if (value && !value->is_array())
        wrongKind(key, "an array");
    return value;
}

QList<double> realList(const Json &object, const char *key)
{
    QList<double> list;
    if (const Json *array = json::readArray(object, key)) {
        list.reserve(qsizetype(array->size()));
        for (const Json &element : *array) {
            if (element.is_number())
                list.append(element.get<double>());
        }
    }
    return list;
}

} // namespace lagwarden::field
