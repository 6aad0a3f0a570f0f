#include "core/json.h"

namespace lagwarden::json {

std::optional<Json> parse(const std::string &text)
{
    // allow_exceptions = false: a parse error (including invalid UTF-8 in a string) yields a discarded value.
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

std::optional<Json> parse(const QByteArray &bytes)
{
    Json value = Json::parse(bytes.cbegin(), bytes.cend(), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

QByteArray dump(const Json &value, int indent)
{
    const std::string text = value.dump(indent, ' ', false, Json::error_handler_t::strict);
    return QByteArray(text.data(), qsizetype(text.size()));
}

Json string(const QString &text)
{
    return Json(text.toStdString());
}

QString toQString(const std::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

namespace {
const Json *member(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}
} // namespace

std::optional<QString> readString(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return toQString(value->get_ref<const std::string &>());
}

std::optional<qint64> readInt(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value || !value->is_number_integer())
        return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto unsignedValue = value->get<std::uint64_t>();
        if (unsignedValue > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(unsignedValue);
    }
    return value->get<qint64>();
}

std::optional<double> readReal(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value || !value->is_number())
        return std::nullopt;
    return value->get<double>();
}

std::optional<bool> readBool(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

const Json *readObject(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    return value && value->is_object() ? value : nullptr;
}

const Json *readArray(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    return value && value->is_array() ? value : nullptr;
}

QStringList readStringList(const Json &object, const char *key)
{
    QStringList list;
    if (const Json *array = readArray(object, key)) {
        for (const Json &entry : *array) {
            if (entry.is_string())
                list.append(toQString(entry.get_ref<const std::string &>()));
        }
    }
    return list;
}

} // namespace lagwarden::json
