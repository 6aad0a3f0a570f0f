#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <QLatin1String>
#include <QString>
#include <QStringView>

namespace lagwarden {

// One enumerator and the name it is written to files and sent to peers under (ASCII).
template <typename E> struct EnumName {
    E value;
    const char *name;
};

// An enum stored or sent by name declares its table beside itself, found by argument-dependent lookup:
//
//     constexpr auto enumNames(ChangeSource)
//     {
//         return std::to_array<EnumName<ChangeSource>>({ { ChangeSource::user, "user" }, ... });
//     }
//
// Every enumerator once, each name once; a test holds every table to that. Names an older version
// wrote and a reader still accepts go in `enumAliases(E)`, declared the same way: parse() takes them,
// nameOf() never writes them.
template <typename E>
concept NamedEnum = std::is_enum_v<E> && requires(E e)
{
    enumNames(e);
};

template <typename E>
concept AliasedEnum = NamedEnum<E> && requires(E e)
{
    enumAliases(e);
};

namespace detail {
template <NamedEnum E> constexpr const char *enumNameOf(E value)
{
    for (const EnumName<E> &entry : enumNames(E {})) {
        if (entry.value == value)
            return entry.name;
    }
    return nullptr;
}

template <NamedEnum E, typename Equal> constexpr std::optional<E> enumFromName(Equal equal)
{
    for (const EnumName<E> &entry : enumNames(E {})) {
        if (equal(entry.name))
            return entry.value;
    }
    if constexpr (AliasedEnum<E>) {
        for (const EnumName<E> &entry : enumAliases(E {})) {
            if (equal(entry.name))
                return entry.value;
        }
    }
    return std::nullopt;
}
} // namespace detail

// The stored name of `value`; empty for a value outside the enum (one cast from a number).
template <NamedEnum E> QString nameOf(E value)
{
    const char *name = detail::enumNameOf(value);
    return name ? QString::fromLatin1(name) : QString();
}

// The same as ASCII bytes, for JSON and other byte formats; empty for a value outside the enum.
template <NamedEnum E> constexpr std::string_view asciiNameOf(E value)
{
    const char *name = detail::enumNameOf(value);
    return name ? std::string_view(name) : std::string_view();
}

// The enumerator named `text` exactly (case and spaces count), or none for a name the table does not know.
template <NamedEnum E> std::optional<E> parse(QStringView text)
{
    return detail::enumFromName<E>([text](const char *name) { return text == QLatin1String(name); });
}

template <NamedEnum E> std::optional<E> parse(const QString &text)
{
    return parse<E>(QStringView(text));
}

template <NamedEnum E> constexpr std::optional<E> parse(std::string_view text)
{
    return detail::enumFromName<E>([text](const char *name) { return text == std::string_view(name); });
}

template <NamedEnum E> std::optional<E> parse(const std::string &text)
{
    return parse<E>(std::string_view(text));
}

template <NamedEnum E> std::optional<E> parse(const char *text)
{
    return parse<E>(std::string_view(text));
}

// None for an absent text, as for a name the table does not know.
template <NamedEnum E> std::optional<E> parse(const std::optional<QString> &text)
{
    return text ? parse<E>(*text) : std::nullopt;
}

} // namespace lagwarden
