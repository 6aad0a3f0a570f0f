#include "core/json.h"

#include <string_view>

namespace lagwarden::json {

namespace {

// How deep arrays and objects may nest in any text the program parses: far beyond every file and answer it
// reads (they nest a few levels), far below what would exhaust the stack.
constexpr int maxDepth = 100;

bool nestsNoDeeperThan(std::string_view text, int bound)
{
    // A plain scan of the brackets outside strings: it needs no tree, so no depth of text can exhaust the stack
    // here. Text that is not JSON at all is the parser's to refuse; this only counts.
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i; // the escaped character cannot end the string
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > bound)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

std::optional<Json> parseBounded(std::string_view text)
{
    // A value nested without bound is refused before the tree is built: copying or destroying a tree recurses
    // once a level, and a few hundred kilobytes of brackets would end the program inside the parse.
    if (!nestsNoDeeperThan(text, maxDepth))
        return std::nullopt;
    // allow_exceptions = false: a parse error (including invalid UTF-8 in a string) yields a discarded value.
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

} // namespace

std::optional<Json> parse(const std::string &text)
{
    return parseBounded(text);
}

std::optional<Json> parse(const QByteArray &bytes)
{
    return parseBounded(std::string_view(bytes.constData(), std::size_t(bytes.size())));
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
