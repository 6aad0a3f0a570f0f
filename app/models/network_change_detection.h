#pragma once

#include <QList>
#include <QString>

#include "models/connection_test_result.h"
#include "models/network_change_notice.h"

namespace lagwarden {

// The changes of network along the history (oldest first): one notice at each result whose network
// fingerprint differs from that of the result before it that had one. Results without a fingerprint are
// passed over. Oldest first.
QList<NetworkChangeNotice> detectNetworkChanges(const QList<ConnectionTestResult> &history);

// The English sentence a notice is announced with: "Connection changed from Wi-Fi to Ethernet.", or
// "Lagwarden detected a different Wi-Fi network." when both sides are of one kind.
QString summary(const NetworkChangeNotice &notice);

} // namespace lagwarden
