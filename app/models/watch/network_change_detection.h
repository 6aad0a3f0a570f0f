#pragma once

#include <QList>
#include <QString>

#include "models/home/connection_test_result.h"
#include "models/watch/network_change_notice.h"

namespace lagwarden {

// The changes of network along the history (oldest first): one notice at each result whose network
// fingerprint differs from that of the result before it that had one. Results without a fingerprint are
// passed over. Oldest first.
QList<NetworkChangeNotice> detectNetworkChanges(const QList<ConnectionTestResult> &history);

// The notices of `after` that `before` does not hold (each notice of `before` stands for one of `after`), in
// the order of `after`: the changes a change of the history brought. Not a comparison of counts: at the
// history's cap the oldest result gives way as a new one comes, and a notice lost at one end hides one gained
// at the other.
QList<NetworkChangeNotice> newNetworkChanges(
    const QList<NetworkChangeNotice> &before, const QList<NetworkChangeNotice> &after);

// The English sentence a notice is announced with: "Connection changed from Wi-Fi to Ethernet.", or
// "Lagwarden detected a different Wi-Fi network." when both sides are of one kind.
QString summary(const NetworkChangeNotice &notice);

} // namespace lagwarden
