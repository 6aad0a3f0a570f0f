#include "services/home/connection_context_fetch.h"

#include <zlib.h>

#include "core/json.h"
#include "services/home/connection_test_timings.h"
#include "services/home/measurement_http_client.h"

namespace lagwarden {

std::optional<QByteArray> inflateBody(const QByteArray &compressed, bool gzip)
{
    z_stream stream {};
    // 16 + MAX_WBITS reads a gzip wrapper; MAX_WBITS alone a zlib stream.
    if (inflateInit2(&stream, gzip ? 16 + MAX_WBITS : MAX_WBITS) != Z_OK)
        return std::nullopt;
    QByteArray out;
    char buffer[16384];
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.constData()));
    stream.avail_in = uInt(compressed.size());
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END)
            break;
        out.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
        if (out.size() > largestContextBytes || (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0)) {
            status = Z_DATA_ERROR;
            break;
        }
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END)
        return std::nullopt;
    return out;
}

QCoro::Task<ConnectionContext> fetchConnectionContext(
    MeasurementHttpClient *client, QUrl url, std::chrono::milliseconds limit)
{
    try {
        HttpRequest request;
        request.url = std::move(url);
        request.headers = { { "Accept-Encoding", "identity" } };
        request.headTimeout = limit;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::unique_ptr<HttpResponse> response = co_await client->send(std::move(request));
        if (response->status() >= 400)
            co_return ConnectionContext {};
        response->setReadTimeout(untilDeadline(deadline));
        QByteArray body = co_await response->readAll(largestContextBytes);
        const QByteArray encoding = response->header("content-encoding").toLower();
        if (encoding == "gzip" || encoding == "deflate") {
            const std::optional<QByteArray> inflated = inflateBody(body, encoding == "gzip");
            if (!inflated)
                co_return ConnectionContext {};
            body = *inflated;
        }
        const std::optional<Json> parsed = json::parse(body);
        if (!parsed || !parsed->is_object())
            co_return ConnectionContext {};
        co_return ConnectionContext::fromJson(*parsed);
    } catch (...) {
        // A context the test could not read leaves the result without one; it never fails the test.
        co_return ConnectionContext {};
    }
}

} // namespace lagwarden
