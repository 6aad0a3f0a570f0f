#pragma once

#include <optional>

#include <QString>

namespace lagwarden {

// Why a path tool probed another address than the text the user typed.
enum class TargetSubstitutionReason {
    noTarget, // nothing was typed: the public address was probed
    homeAddress, // a home address (or a name of one), whose path says nothing of the internet link
    thisMachine, // a loopback address (or a name of one): this computer itself, which has no path out
    name, // a name, probed at the address it resolved to
};

// What the user typed when the tool probed another address; the result beside it names the address.
struct TargetSubstitution {
    QString typed; // trimmed
    TargetSubstitutionReason reason = TargetSubstitutionReason::noTarget;

    friend bool operator==(const TargetSubstitution &, const TargetSubstitution &) = default;
};

// The address to probe for a typed target, and why it is another one when it is.
struct ResolvedTarget {
    QString address; // an IPv4 literal
    std::optional<TargetSubstitution> substitution;

    friend bool operator==(const ResolvedTarget &, const ResolvedTarget &) = default;
};

} // namespace lagwarden
