#pragma once

#include <optional>

#include <QString>

#include "models/app/request_headers.h"

namespace lagwarden {

// The SHA-256 (64 lower-case hexadecimal digits) of "macos|<host name>|<user name>", or nothing when the
// host name is empty. Pure, for callers and tests that know both names.
std::optional<QString> machineHashOf(const QString &hostName, const QString &userName);

// machineHashOf this machine's host name (read once per process) and the user name from USER, else
// USERNAME, else the empty text.
std::optional<QString> computeMachineHash();

// "x-lagwarden-machine" = hash, or no header for no hash.
RequestHeaders machineHeadersFor(const std::optional<QString> &hash);

// machineHeadersFor(computeMachineHash()), computed anew on each call.
RequestHeaders machineHeaders();

} // namespace lagwarden
