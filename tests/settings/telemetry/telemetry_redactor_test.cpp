#include "services/support/telemetry_redactor.h"

#include <random>
#include <regex>
#include <string>
#include <vector>

#include <QSysInfo>

#include <gtest/gtest.h>

namespace lagwarden {
namespace {

QString repeated(const QString &piece, int times)
{
    QString text;
    text.reserve(piece.size() * times);
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

TEST(TelemetryRedactor, ReplacesIdentifiersAndSecretsWithMarkers)
{
    const TelemetryRedactor redactor({ QStringLiteral("jdoe"), QStringLiteral("/Users/jdoe"), QStringLiteral("bob"),
        QStringLiteral("/home/alex"), QStringLiteral("Studio-Mac") });
    struct Case {
        const char *input;
        const char *expected;
    };
    const Case cases[] = {
        // Local names: the home folder goes before the user name inside it, and what remains is no longer
        // a path under /Users/.
        { "open /Users/jdoe/Library/Logs/app.log failed", "open [redacted-local]/Library/Logs/app.log failed" },
        { "/home/alex/.config/lagwarden/x.json", "[redacted-local]/.config/lagwarden/x.json" },
        { "user jdoe, JDOE", "user [redacted-local], [redacted-local]" },
        // "bob" is too short to be an identifier; the path goes as a whole.
        { "/Users/bob/Desktop/notes.txt", "[redacted-path]" },
        { "host Studio-Mac studio-mac STUDIO-MAC studio-MAC",
            "host [redacted-local] [redacted-local] [redacted-local] studio-MAC" },
        // E-mail addresses and tokens.
        { "mail jane.doe+test@example.co.uk now", "mail [redacted-email] now" },
        // The second address starts right where the first one ended, inside the same run of characters.
        { "a@b.cc.d@e.ff", "[redacted-email][redacted-email]" },
        { "jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjMifQ.SflKxw end", "jwt [redacted-token] end" },
        { "x-eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjMifQ.SflKxw", "x-[redacted-token]" },
        { "unsigned eyJhbGciOiJub25lIn0.eyJzdWIiOiIxIn0.", "unsigned [redacted-token]" },
        { "keys sk_live_51HxYzAbCd ghp_abcdefgh1234 xoxb-1234-5678-abcd sk_short",
            "keys [redacted-token] [redacted-token] [redacted-token] sk_short" },
        // Labelled secrets keep their label and scheme; three characters are not a secret.
        { "Authorization: Bearer abcd1234", "Authorization: Bearer [redacted-token]" },
        { "authorization=Basic dXNlcjpwYXNz", "authorization=Basic [redacted-token]" },
        { R"({"password": "hunter22", "user": 1})", R"({"password": "[redacted-token]", "user": 1})" },
        { "API-KEY = abcd; pwd=abc", "API-KEY = [redacted-token]; pwd=abc" },
        // Tokens inside addresses.
        { "GET https://api.example.com/v1/items?token=abcd1234efgh&page=2",
            "GET https://api.example.com/v1/items?token=[redacted-token]&page=2" },
        { "https://example.com/cb?access_token=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln",
            "https://example.com/cb?access_token=[redacted-token]" },
        { "https://user:secret1@host.example.com/x", "https://user:[redacted-email]/x" },
        { "https://hooks.example.com/T00/B00/abcdefghijklmnopqrstuvwxyz123456",
            "https://hooks.example.com/T00/B00/[redacted-token]" },
        // Paths.
        { R"(\\fileserver\share\it's here.txt)", "[redacted-path] here.txt" },
        { R"(\\?\C:\Windows\Temp\x.dmp)", "[redacted-path]" },
        { R"(C:\Users\Jane\AppData\Local\x.log, next)", "[redacted-path], next" },
        { "D:/data/file.bin", "[redacted-path]" },
        { "cache '/var/folders/xy/abc123/T/tmp.1' and /private/var/tmp/x",
            "cache '[redacted-path]' and [redacted-path]" },
        { R"({"path":"/root/.cache/x"})", R"({"path":"[redacted-path]"})" },
        { "/usr/lib/libc.so stays", "/usr/lib/libc.so stays" },
        // MAC and IP addresses.
        { "wifi a4:83:e7:0b:2c:19 and A4-83-E7-0B-2C-19 and a4:83-e7:0b-2c:19",
            "wifi [redacted-mac] and [redacted-mac] and [redacted-mac]" },
        { "gw 192.168.1.20, odd 999.1.1.1", "gw [redacted-ip], odd [redacted-ip]" },
        { "v6 2001:db8::8a2e:370:7334 and fe80::1%en0", "v6 [redacted-ip] and [redacted-ip]" },
        { "full 2001:0db8:85a3:0000:0000:8a2e:0370:7334", "full [redacted-ip]" },
        { "loopback ::1 stays", "loopback ::1 stays" },
        { "mapped ::ffff:10.0.0.1", "mapped ::ffff:[redacted-ip]" },
        { "at 12:30:45 o'clock", "at 12:30:45 o'clock" },
        // Long opaque values, but not a constant's name.
        { "id 3f2c9a1e-8b4d-4c6a-9e21-7d5b0c8f4a13", "id [redacted-token]" },
        // Padding followed by a space is past the last word boundary, so it stays.
        { "key q7Vb3kR9xT2mW8nY4pL6cZ1sD5fG0hJ3aE7uI9oK2rM== end", "key [redacted-token]== end" },
        { "MAX_CONNECTIONS_PER_HOST_FOR_UPLOAD_X", "MAX_CONNECTIONS_PER_HOST_FOR_UPLOAD_X" },
        { "plain words stay as they are", "plain words stay as they are" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(redactor.redact(QString::fromUtf8(c.input)).toStdString(), c.expected);
    }
}

TEST(TelemetryRedactor, ReadsUnicodeTextTheWayEcmaScriptDoes)
{
    const TelemetryRedactor redactor;
    struct Case {
        QString input;
        QString expected;
    };
    const QChar noBreakSpace(0x00A0);
    const QChar ideographicSpace(0x3000);
    const Case cases[] = {
        // Unicode spaces end a path and separate a label from its value.
        { QStringLiteral("/home/alex/x") + noBreakSpace + QStringLiteral("y"),
            QStringLiteral("[redacted-path]") + noBreakSpace + QStringLiteral("y") },
        { QStringLiteral("token:") + ideographicSpace + QStringLiteral("abcdefgh"),
            QStringLiteral("token:") + ideographicSpace + QStringLiteral("[redacted-token]") },
        // Only ASCII letters fold: the Kelvin sign is not a "k".
        { QStringLiteral("to") + QChar(0x212A) + QStringLiteral("en=abcdefgh"),
            QStringLiteral("to") + QChar(0x212A) + QStringLiteral("en=abcdefgh") },
        // Letters outside ASCII are not word characters.
        { QStringLiteral("caf") + QChar(0x00E9) + QStringLiteral("C:/x"),
            QStringLiteral("caf") + QChar(0x00E9) + QStringLiteral("[redacted-path]") },
        // A lone surrogate must not hide the rest of the text from the rules.
        { QStringLiteral("bad ") + QChar(0xD800) + QStringLiteral(" mail a@b.com"),
            QStringLiteral("bad ") + QChar(QChar::ReplacementCharacter) + QStringLiteral(" mail [redacted-email]") },
        { QString::fromUtf8("emoji \xF0\x9F\x98\x80 ip 10.0.0.1"),
            QString::fromUtf8("emoji \xF0\x9F\x98\x80 ip [redacted-ip]") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        EXPECT_EQ(redactor.redact(c.input), c.expected);
    }
    EXPECT_EQ(redactor.redact(QString()), QString());
    EXPECT_TRUE(redactor.redact(QString()).isEmpty());
}

TEST(TelemetryRedactor, KeepsIdentifiersLongestFirstAndDropsShortOrRepeatedOnes)
{
    TelemetryRedactor redactor({ QStringLiteral("  jdoe "), QStringLiteral("abc"), QStringLiteral("host"),
        QStringLiteral("/Users/jdoe"), QStringLiteral("jdoe") });
    EXPECT_EQ(redactor.localIdentifiers(),
        (QStringList { QStringLiteral("/Users/jdoe"), QStringLiteral("jdoe"), QStringLiteral("host") }));
    redactor.addLocalIdentifier(QStringLiteral("mini"));
    EXPECT_EQ(redactor.localIdentifiers().last(), QStringLiteral("mini")); // equal length: after "host"
}

// Sets or unsets environment variables for one test and restores them after it.
class Environment {
public:
    void set(const char *name, const char *value)
    {
        remember(name);
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    ~Environment()
    {
        for (const auto &[name, old] : _saved) {
            if (old)
                qputenv(name, *old);
            else
                qunsetenv(name);
        }
    }

private:
    void remember(const char *name)
    {
        _saved.emplace_back(
            name, qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt);
    }
    std::vector<std::pair<const char *, std::optional<QByteArray>>> _saved;
};

TEST(TelemetryRedactor, ForThisMachineTakesTheUserHomeAndHostNames)
{
    Environment environment;
    environment.set("USERNAME", nullptr);
    environment.set("USER", "jdoe");
    environment.set("USERPROFILE", nullptr);
    environment.set("HOME", "/Users/jdoe");
    environment.set("COMPUTERNAME", "WORKSTATION-7");

    const TelemetryRedactor redactor = TelemetryRedactor::forThisMachine();
    QStringList expected { QStringLiteral("/Users/jdoe"), QStringLiteral("jdoe"), QStringLiteral("WORKSTATION-7") };
    const QString host = QSysInfo::machineHostName();
    if (host.size() >= 4 && !expected.contains(host))
        expected.append(host);
    std::stable_sort(
        expected.begin(), expected.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    EXPECT_EQ(redactor.localIdentifiers(), expected);
    EXPECT_EQ(redactor.redact(QStringLiteral("/Users/jdoe/Documents on workstation-7")),
        QStringLiteral("[redacted-local]/Documents on [redacted-local]"));
}

TEST(TelemetryRedactor, WalksValuesFourLevelsDeep)
{
    const TelemetryRedactor redactor({ QStringLiteral("jdoe") });
    const Json metadata = Json::parse(R"({
        "operation": "history.save",
        "path": "/Users/jdoe/x",
        "count": 3, "ratio": 0.5, "ok": true, "none": null,
        "hosts": [{"ip": "10.0.0.1", "rtt": 12.5, "deep": {"a": {"b": {"c": "gone"}}}}, "mail a@b.com", 7],
        "jdoe": "first", "[redacted-local]": "second"
    })");
    const Json expected = Json::parse(R"({
        "operation": "history.save",
        "path": "[redacted-path]",
        "count": 3, "ratio": 0.5, "ok": true, "none": null,
        "hosts": [{"ip": "[redacted-ip]", "rtt": 12.5, "deep": {"a": {"b": {"c": null}}}}, "mail [redacted-email]", 7],
        "[redacted-local]": "second"
    })");
    EXPECT_EQ(redactor.redactMetadata(metadata), expected);
    EXPECT_EQ(redactor.redactMetadata(Json::array()), Json::object());
    // The list at depth 0 holds lists at 1 to 4; the text inside the last is five levels down.
    EXPECT_EQ(redactor.redactValue(Json::parse(R"([[[[["x"]]]]])")), Json::parse("[[[[[null]]]]]"));
    EXPECT_EQ(redactor.redactValue(Json::parse(R"([[[["x"]]]])")), Json::parse(R"([[[["x"]]]])"));
    EXPECT_EQ(redactor.redactValue(Json(42)), Json(42));
    EXPECT_EQ(redactor.redactValue(Json(1.0)).dump(), "1.0");
}

TEST(TelemetryRedactor, FinishesLongPathologicalInputs)
{
    // Each would take quadratic time in a plain backtracking search: many starts that each scan a long run.
    const TelemetryRedactor redactor;
    struct Case {
        const char *name;
        QString input;
        QString expected;
    };
    const QString a60k(60000, QLatin1Char('a'));
    const Case cases[] = {
        { "address run without a domain", a60k + QStringLiteral("@") + a60k + QStringLiteral("."),
            QStringLiteral("[redacted-token]@[redacted-token].") },
        { "many at signs", repeated(QStringLiteral("a@"), 60000), repeated(QStringLiteral("a@"), 60000) },
        { "address runs separated by dots",
            repeated(QStringLiteral("a."), 30000) + QStringLiteral("@") + repeated(QStringLiteral("b."), 30000),
            repeated(QStringLiteral("a."), 30000) + QStringLiteral("@") + repeated(QStringLiteral("b."), 30000) },
        { "token candidates in one run", repeated(QStringLiteral("eyJ-"), 30000) + QStringLiteral("."),
            QStringLiteral("[redacted-token]-.") },
        { "labels without values", repeated(QStringLiteral("token: ,"), 20000),
            repeated(QStringLiteral("token: ,"), 20000) },
        { "label and far value", QStringLiteral("token:") + QString(100000, QLatin1Char(' ')) + QStringLiteral("x"),
            QStringLiteral("token:") + QString(100000, QLatin1Char(' ')) + QStringLiteral("x") },
        { "backslashes", QString(100000, QLatin1Char('\\')), QString(100000, QLatin1Char('\\')) },
        { "home prefixes", repeated(QStringLiteral("/home/"), 30000), QStringLiteral("[redacted-path]") },
        { "colon groups", repeated(QStringLiteral("1:"), 50000), repeated(QStringLiteral("[redacted-ip]:"), 6250) },
        { "dotted digits", repeated(QStringLiteral("1."), 50000), repeated(QStringLiteral("[redacted-ip]."), 12500) },
        { "word and hyphen run", repeated(QStringLiteral("a-"), 100000), QStringLiteral("[redacted-token]-") },
        { "capitals", QString(100000, QLatin1Char('A')), QString(100000, QLatin1Char('A')) },
        { "many matches", repeated(QStringLiteral("10.0.0.1 "), 20000),
            repeated(QStringLiteral("[redacted-ip] "), 20000) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(redactor.redact(c.input), c.expected);
    }
}

// The rules as written for ECMAScript, run by std::regex (ECMAScript grammar) as the reference: the
// project's rules are rewritten for speed and for PCRE2, and must still match exactly the same text.
struct ReferenceRule {
    std::regex pattern;
    const char *replacement;
};

std::vector<ReferenceRule> referenceRules()
{
    const auto ecma = std::regex::ECMAScript;
    return {
        { std::regex(R"([\w.+-]+@[\w.-]+\.[A-Za-z]{2,})", ecma), "[redacted-email]" },
        { std::regex(R"(\beyJ[\w-]+\.[\w-]+\.[\w-]*)", ecma), "[redacted-token]" },
        { std::regex(R"(\b(?:sk|pk|rk|whsec|ak|ghp|gho|xoxb|xoxp|xoxa|xoxr)[_-][A-Za-z0-9_-]{8,})", ecma),
            "[redacted-token]" },
        { std::regex(
              R"re(((?:authorization|api[_-]?key|access[_-]?token|refresh[_-]?token|token|secret|password|passwd|pwd|credential)"?\s*[:=]\s*(?:Bearer\s+|Basic\s+|Token\s+)?"?)([^\s",;&}]{4,}))re",
              ecma | std::regex::icase),
            "$1[redacted-token]" },
        { std::regex(R"re(\\\\(?:[?.]\\)?[\w.$-]+:?(?:[\\/][^\s",;)]*)*)re", ecma), "[redacted-path]" },
        { std::regex(R"re(\b[A-Za-z]:[\\/][^\s"',;)]*)re", ecma), "[redacted-path]" },
        { std::regex(R"re((?:/Users/|/home/|/var/folders/|/private/var/|/root/)[^\s"',;)]*)re", ecma),
            "[redacted-path]" },
        { std::regex(R"(\b(?:[0-9A-Fa-f]{2}[:-]){5}[0-9A-Fa-f]{2}\b)", ecma), "[redacted-mac]" },
        { std::regex(
              R"(\b(?:[0-9A-Fa-f]{1,4}:){1,7}:(?:[0-9A-Fa-f]{1,4}(?::[0-9A-Fa-f]{1,4}){0,6})?(?:%\w+)?|\b(?:[0-9A-Fa-f]{1,4}:){3,7}[0-9A-Fa-f]{1,4}(?:%\w+)?)",
              ecma),
            "[redacted-ip]" },
        { std::regex(R"(\b(?:\d{1,3}\.){3}\d{1,3}\b)", ecma), "[redacted-ip]" },
        { std::regex(R"(\b(?![A-Z_]{32,}\b)[A-Za-z0-9+_-]{32,}={0,2}\b)", ecma), "[redacted-token]" },
    };
}

std::string referenceRedact(const std::vector<ReferenceRule> &rules, std::string text)
{
    for (const ReferenceRule &rule : rules)
        text = std::regex_replace(text, rule.pattern, rule.replacement);
    return text;
}

TEST(TelemetryRedactor, MatchesTheEcmaScriptRulesOnGeneratedTexts)
{
    // Pieces chosen to make the rules meet, overlap and nearly match.
    const std::vector<std::string> pieces {
        "a",
        "Z",
        "e",
        "J",
        "eyJ",
        "eyJa",
        "0",
        "9f",
        "ab",
        "_",
        "-",
        "+",
        ".",
        "@",
        ":",
        "::",
        "=",
        "/",
        "\\",
        "\\\\",
        "?",
        "$",
        "%",
        "%en0",
        " ",
        "\t",
        "\"",
        "'",
        ",",
        ";",
        ")",
        "}",
        "&",
        "com",
        "c.de",
        "sk_",
        "ghp-",
        "xoxb-",
        "abcdefgh",
        "ABCDEFGHIJKLMNOP",
        "QRSTUVWXYZ_ABCDEF",
        "token",
        "TOKEN",
        "Api-Key",
        "pwd",
        "password",
        "Bearer ",
        "basic ",
        "C:",
        "/home/",
        "/Users/",
        "/var/folders/",
        "/root/",
        "a4:83",
        "e7:0b:",
        "2c-19",
        "192.168",
        ".1.20",
        "fe80",
        "2001:db8",
        "ffff:",
        "12345678901234567890",
    };
    const std::vector<ReferenceRule> reference = referenceRules();
    const TelemetryRedactor redactor;
    std::mt19937 random(20240501);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(1, 14);
    int mismatches = 0;
    for (int i = 0; i < 2500 && mismatches < 10; ++i) {
        std::string text;
        for (int n = length(random); n > 0; --n)
            text += pieces[pick(random)];
        const std::string expected = referenceRedact(reference, text);
        const std::string actual = redactor.redact(QString::fromStdString(text)).toStdString();
        if (actual != expected) {
            ++mismatches;
            ADD_FAILURE() << "input:    " << text << "\nexpected: " << expected << "\nactual:   " << actual;
        }
    }
}

} // namespace
} // namespace lagwarden
