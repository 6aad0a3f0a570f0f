#pragma once

#include <optional>

#include <QString>

namespace lagwarden {

// Why a typed target is neither an IPv4 literal nor a host name: the path tools hand their target to system
// commands, which take nothing else.
enum class PathTargetProblem {
    tooLong, // over 253 characters
    ipv6, // an IPv6 address: the probes are IPv4 only
    characters, // something other than letters, digits, dots and hyphens
    address, // numbers and dots that are no IPv4 address ("999.1.1.1", "010.1.1.1", "127.1")
    labels, // a part between dots that is empty, over 63 characters, or starts or ends with a hyphen
};

// What is wrong with `target` (without surrounding blanks); none when it is an IPv4 literal or a host name.
std::optional<PathTargetProblem> pathTargetProblem(const QString &target);

} // namespace lagwarden
