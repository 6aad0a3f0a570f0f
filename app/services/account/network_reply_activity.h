#pragma once

#include <QPointer>

#include <qcoro/qcorotask.h>

class QNetworkReply;

namespace lagwarden {

// Completes when `reply` has something new: its head, body bytes to read, its end, or its deletion. At
// once when it already has bytes waiting, has finished or is gone. A reader of a streamed body awaits it
// between reads, under withTimeout for a stall limit; a wait that outlives its limit still ends, at the
// latest when the reply is deleted, so nothing waits forever.
QCoro::Task<void> replyActivity(QPointer<QNetworkReply> reply);

} // namespace lagwarden
