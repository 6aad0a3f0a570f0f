#include <gtest/gtest.h>

#include <zlib.h>

#include "services/home/connection_context_fetch.h"
#include "services/home/measurement_http_client.h"
#include "support/http_test_server.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;

constexpr const char *geoJson = R"({"city":"Testville","country":"NL","asn":64500,"colo":"AMS"})";

// `plain` as a gzip member (`gzip`) or a zlib stream, as a server sends it under "content-encoding".
QByteArray compressed(const QByteArray &plain, bool gzip)
{
    z_stream stream {};
    EXPECT_EQ(deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, gzip ? 16 + MAX_WBITS : MAX_WBITS, 8, Z_DEFAULT_STRATEGY),
        Z_OK);
    QByteArray out(qsizetype(deflateBound(&stream, uLong(plain.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(plain.constData()));
    stream.avail_in = uInt(plain.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(out.size() - qsizetype(stream.avail_out));
    deflateEnd(&stream);
    return out;
}

TEST(ConnectionContextFetch, ReadsThePlainOrInflatedContextAndNothingElse)
{
    const ConnectionContext context = ConnectionContext::fromJson(*json::parse(QByteArray(geoJson)));
    const QByteArray gzipped = compressed(geoJson, true);
    // Small on the wire, past the largestContextBytes a context may take once inflated.
    const QByteArray swollen
        = compressed(QByteArray(R"({"city":"Testville","pad":")") + QByteArray(5 << 20, ' ') + "\"}", true);
    struct Case {
        const char *what;
        test::HttpResponse answer;
        bool readable; // the context comes back; else the empty one
    };
    const auto answer = [](int status, QByteArray body, QByteArray encoding = {}) {
        test::HttpResponse response = test::HttpResponse::text(status, std::move(body), "application/json");
        if (!encoding.isEmpty())
            response.headers.append({ "Content-Encoding", encoding });
        return response;
    };
    const Case cases[] = {
        { "unencoded", answer(200, geoJson), true },
        { "gzip", answer(200, gzipped, "gzip"), true },
        { "deflate, named in capitals", answer(200, compressed(geoJson, false), "DEFLATE"), true },
        { "a coding it does not know, read as it is", answer(200, geoJson, "br"), true },
        { "gzip named deflate", answer(200, gzipped, "deflate"), false },
        { "gzip cut short", answer(200, gzipped.left(gzipped.size() - 8), "gzip"), false },
        { "inflating past the limit", answer(200, swollen, "gzip"), false },
        { "refused", answer(404, geoJson), false },
        { "not an object", answer(200, "[1,2]"), false },
        // Within the size cap, and deep enough to end the program while the tree is built.
        { "nested without bound",
            answer(200, "{\"a\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + ",\"city\":\"x\"}"), false },
        { "no answer within the limit", test::HttpResponse::neverAnswer(), false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        test::HttpTestServer server;
        server.route("GET", QStringLiteral("/__geo"), [&c](const test::HttpRequest &) { return c.answer; });
        MeasurementHttpClient client({ 4, 15s });
        const ConnectionContext fetched
            = test::waitFor(fetchConnectionContext(&client, server.url(QStringLiteral("/__geo")), 300ms), 10s);
        EXPECT_EQ(fetched, c.readable ? context : ConnectionContext());
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests().front().header("Accept-Encoding"), "identity");
    }
}

} // namespace
} // namespace lagwarden
