#pragma once

#include <stdexcept>

#include <QString>

#include "core/ip_literal.h"

namespace lagwarden {

// A value from outside (a target the user typed, a name read from a file) that was refused as an
// argument of a system command before anything ran: it could have been read as an option, or meant
// something else to the tool than it seems to (ping reads "010.1.1.1" as octal).
class UnsafeCommandArgument final : public std::invalid_argument {
public:
    explicit UnsafeCommandArgument(QString value);
    const QString &value() const { return _value; }

private:
    QString _value;
};

// Letters, digits and inner hyphens in labels of 1 to 63 characters, at most 253 in all, one trailing dot
// allowed; the last label is not all digits, so a number such as "127.1" is no host name.
bool isHostName(const QString &value);

// `value` when it is an IPv4 literal or a host name; throws UnsafeCommandArgument otherwise.
QString requireIpv4OrHostName(const QString &value);

// A network interface's name: a letter, then at most 14 letters, digits, ".", "_" or "-" ("en0", "wlp2s0").
bool isInterfaceName(const QString &value);
// `value` when it is an interface name; throws UnsafeCommandArgument otherwise.
QString requireInterfaceName(const QString &value);

} // namespace lagwarden
