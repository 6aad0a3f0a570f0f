#pragma once

#include <stdexcept>

#include <QString>

#include <qcoro/qcorotask.h>

#include "core/json.h"

namespace lagwarden {

// The privileged companion service did not answer.
class HelperUnavailableError : public std::runtime_error {
public:
    HelperUnavailableError();
};

// The client of the privileged companion service that the other platform installs. The controller makes
// the one instance at start and hands it to the upload shaper and the traffic-policy service. This build
// has no transport to it: every request fails at once, as a service that is not running would.
class WindowsHelperClient {
public:
    // The companion service can be reached; never here.
    bool isAvailable() const { return false; }
    // Throws HelperUnavailableError ("Could not connect to Lagwarden Helper.").
    QCoro::Task<Json> request(QString method, Json arguments) const;
};

} // namespace lagwarden
