#pragma once

#include <QString>

namespace lagwarden {

// One suggested fix as the cards show it: the operation, the name the screen gives it, and the
// assistant's reason (plain text).
struct HostFixView {
    QString operationId;
    QString label;
    QString rationale;
    friend bool operator==(const HostFixView &, const HostFixView &) = default;
};

} // namespace lagwarden
