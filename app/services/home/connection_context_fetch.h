#pragma once

#include <chrono>
#include <optional>

#include <QByteArray>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "models/home/connection_context.h"

namespace lagwarden {

class MeasurementHttpClient;

// "/__geo" answers larger than this, as sent or decompressed, are not a context: one is a small JSON object.
constexpr qsizetype largestContextBytes = 256 * 1024;

// The body of an answer sent with "content-encoding" gzip (`gzip`) or deflate (a zlib stream), inflated;
// none when it is not such a stream, is cut short, or inflates to more than largestContextBytes.
std::optional<QByteArray> inflateBody(const QByteArray &compressed, bool gzip);

// GET `url` (the server's "/__geo") through `client`, all within `limit`, and read its body as the
// connection's context: unencoded, gzip or deflate, a JSON object. Any failure on the way, a refusal,
// an answer longer than largestContextBytes and the time limit included, gives the empty context; it
// never throws. `client` is used only before
// the first wait, so it may go away while the fetch runs.
QCoro::Task<ConnectionContext> fetchConnectionContext(
    MeasurementHttpClient *client, QUrl url, std::chrono::milliseconds limit);

} // namespace lagwarden
