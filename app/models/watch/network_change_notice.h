#pragma once

#include <optional>

#include <QString>

#include "core/instant.h"

namespace lagwarden {

// A change of network between two consecutive results of the connection history.
struct NetworkChangeNotice {
    Instant at; // the time of the first result on the new network
    std::optional<QString> fromInterface; // the contexts' interface types, "wifi", "ethernet", ...
    std::optional<QString> toInterface;

    friend bool operator==(const NetworkChangeNotice &, const NetworkChangeNotice &) = default;
};

} // namespace lagwarden
