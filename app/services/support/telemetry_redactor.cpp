#include "services/support/telemetry_redactor.h"

#include <algorithm>
#include <array>

#include <QRegularExpression>
#include <QSysInfo>

namespace lagwarden {

namespace {

// The rules are ECMAScript regular expressions without the Unicode flag. PCRE2 differs in three places,
// mended here: its \s is ASCII only (ECMAScript's also
// covers no-break and other Unicode spaces), its case folding lets "K" match the Kelvin sign and "s" the
// long s, and it refuses to match anything in text with a lone surrogate.
#define LAGWARDEN_SPACE                                                                                                \
    R"re(\x09-\x0D\x20\xA0\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}\x{FEFF})re"

// "[aA][pP][iI]": case-insensitive for ASCII letters only.
QString asciiCaseless(const char *word)
{
    QString pattern;
    for (const char *c = word; *c; ++c) {
        const QChar ch = QLatin1Char(*c);
        if (ch.isLetter())
            pattern += QLatin1Char('[') + ch.toLower() + ch.toUpper() + QLatin1Char(']');
        else
            pattern += ch;
    }
    return pattern;
}

QString labelledSecretPattern()
{
    const char *labels[] = { "authorization", "api[_-]?key", "access[_-]?token", "refresh[_-]?token", "token", "secret",
        "password", "passwd", "pwd", "credential" };
    QStringList alternatives;
    for (const char *label : labels)
        alternatives << asciiCaseless(label);
    const QString schemes = asciiCaseless("Bearer") + QStringLiteral("[" LAGWARDEN_SPACE "]+|") + asciiCaseless("Basic")
        + QStringLiteral("[" LAGWARDEN_SPACE "]+|") + asciiCaseless("Token") + QStringLiteral("[" LAGWARDEN_SPACE "]+");
    return QStringLiteral("((?:") + alternatives.join(QLatin1Char('|'))
        + QStringLiteral(R"re()"?[)re" LAGWARDEN_SPACE R"re(]*[:=][)re" LAGWARDEN_SPACE R"re(]*(?:)re") + schemes
        + QStringLiteral(R"re()?"?)([^)re" LAGWARDEN_SPACE R"re(",;&}]{4,}))re");
}

struct Rule {
    QRegularExpression pattern;
    QString marker;
    bool keepsFirstGroup = false; // the replacement is group 1 followed by the marker
};

const QString tokenMarker = QStringLiteral("[redacted-token]");
const QString pathMarker = QStringLiteral("[redacted-path]");
const QString ipMarker = QStringLiteral("[redacted-ip]");

Rule rule(const QString &pattern, const QString &marker, bool keepsFirstGroup = false)
{
    Rule made { QRegularExpression(pattern), marker, keepsFirstGroup };
    Q_ASSERT_X(made.pattern.isValid(), "TelemetryRedactor", qPrintable(made.pattern.errorString()));
    made.pattern.optimize();
    return made;
}

// The eleven rules in the order they apply; each works on the text the previous one produced.
const std::array<Rule, 11> &rules()
{
    static const std::array<Rule, 11> compiled {
        // E-mail addresses. Written to try one start per run of address characters (or the resume point
        // after a previous match): every later start in the run reaches the same "@" and fails the same
        // way, and trying each one makes a long run quadratic.
        rule(QStringLiteral(R"re((?:\G|(?<![\w.+-]))[\w.+-]+@[\w.-]+\.[A-Za-z]{2,})re"),
            QStringLiteral("[redacted-email]")),
        // JSON Web Tokens: "eyJ" at a word boundary and three dot-separated runs. The match starts at the
        // run of word characters and hyphens that holds the first candidate and keeps what precedes the
        // candidate (group 1); candidates later in the same run share its ending, so one try per run is
        // enough and keeps long runs linear.
        rule(QStringLiteral(R"re((?<![\w-])(?>([\w-]*?)\beyJ)[\w-]+\.[\w-]+\.[\w-]*)re"), tokenMarker, true),
        // Keys and tokens with a well-known vendor prefix: payment secret, publishable and restricted keys
        // and webhook secrets, access keys, code-hosting personal and OAuth tokens, team-chat tokens.
        rule(QStringLiteral(R"re(\b(?:sk|pk|rk|whsec|ak|ghp|gho|xoxb|xoxp|xoxa|xoxr)[_-][A-Za-z0-9_-]{8,})re"),
            tokenMarker),
        // A credential label and its value: the label, quote, separator and scheme stay.
        rule(labelledSecretPattern(), tokenMarker, true),
        // Network (UNC) and device paths; an apostrophe does not end them.
        rule(
            QStringLiteral(R"re(\\\\(?:[?.]\\)?[\w.$-]+:?(?:[\\/][^)re" LAGWARDEN_SPACE R"re(",;)]*)*)re"), pathMarker),
        // Paths with a drive letter.
        rule(QStringLiteral(R"re(\b[A-Za-z]:[\\/][^)re" LAGWARDEN_SPACE R"re("',;)]*)re"), pathMarker),
        // Paths in user, home and temporary folders.
        rule(QStringLiteral(
                 R"re((?:/Users/|/home/|/var/folders/|/private/var/|/root/)[^)re" LAGWARDEN_SPACE R"re("',;)]*)re"),
            pathMarker),
        // MAC addresses, before the IPv6 rule can take them.
        rule(QStringLiteral(R"re(\b(?:[0-9A-Fa-f]{2}[:-]){5}[0-9A-Fa-f]{2}\b)re"), QStringLiteral("[redacted-mac]")),
        // IPv6, compressed or not, with an optional zone; one starting with "::" has no word boundary and
        // stays.
        rule(QStringLiteral(
                 R"re(\b(?:[0-9A-Fa-f]{1,4}:){1,7}:(?:[0-9A-Fa-f]{1,4}(?::[0-9A-Fa-f]{1,4}){0,6})?(?:%\w+)?)re"
                 R"re(|\b(?:[0-9A-Fa-f]{1,4}:){3,7}[0-9A-Fa-f]{1,4}(?:%\w+)?)re"),
            ipMarker),
        // Dotted IPv4; groups above 255 too.
        rule(QStringLiteral(R"re(\b(?:\d{1,3}\.){3}\d{1,3}\b)re"), ipMarker),
        // Long opaque tokens (UUIDs, base64 keys), but not a constant's name of capitals and underscores.
        rule(QStringLiteral(R"re(\b(?![A-Z_]{32,}\b)[A-Za-z0-9+_-]{32,}={0,2}\b)re"), tokenMarker),
    };
    return compiled;
}

#undef LAGWARDEN_SPACE

// Every non-overlapping match, left to right. The subject has no lone surrogates (see redact), so PCRE2's
// UTF-16 check, which would otherwise rescan the whole text before every match, is skipped.
QString replaceAll(const QString &text, const Rule &rule)
{
    QString result;
    qsizetype copiedUpTo = 0;
    qsizetype searchFrom = 0;
    while (searchFrom <= text.size()) {
        const QRegularExpressionMatch match = rule.pattern.match(
            text, searchFrom, QRegularExpression::NormalMatch, QRegularExpression::DontCheckSubjectStringMatchOption);
        if (!match.hasMatch())
            break;
        result += QStringView(text).mid(copiedUpTo, match.capturedStart() - copiedUpTo);
        if (rule.keepsFirstGroup)
            result += match.capturedView(1);
        result += rule.marker;
        copiedUpTo = match.capturedEnd();
        // No rule matches the empty text; should one ever, step past it instead of looping.
        searchFrom = match.capturedLength() > 0 ? copiedUpTo : copiedUpTo + 1;
    }
    if (copiedUpTo == 0)
        return text;
    result += QStringView(text).mid(copiedUpTo);
    return result;
}

// A lone surrogate makes PCRE2 match nothing in the whole text, which would let every secret in it
// through. It cannot be sent as UTF-8 anyway; it becomes U+FFFD.
QString withoutLoneSurrogates(const QString &text)
{
    QString cleaned = text;
    for (qsizetype i = 0; i < cleaned.size(); ++i) {
        const QChar ch = cleaned.at(i);
        if (ch.isHighSurrogate() && i + 1 < cleaned.size() && cleaned.at(i + 1).isLowSurrogate())
            ++i;
        else if (ch.isSurrogate())
            cleaned[i] = QChar::ReplacementCharacter;
    }
    return cleaned;
}

} // namespace

TelemetryRedactor::TelemetryRedactor(const QStringList &localIdentifiers)
{
    for (const QString &identifier : localIdentifiers)
        addLocalIdentifier(identifier);
}

TelemetryRedactor TelemetryRedactor::forThisMachine()
{
    // QSysInfo answers the empty text when the host name cannot be read.
    return TelemetryRedactor(
        { qEnvironmentVariable("USERNAME"), qEnvironmentVariable("USER"), qEnvironmentVariable("USERPROFILE"),
            qEnvironmentVariable("HOME"), qEnvironmentVariable("COMPUTERNAME"), QSysInfo::machineHostName() });
}

void TelemetryRedactor::addLocalIdentifier(const QString &identifier)
{
    const QString trimmed = identifier.trimmed();
    if (trimmed.size() < 4 || _localIdentifiers.contains(trimmed))
        return;
    _localIdentifiers.append(trimmed);
    std::stable_sort(_localIdentifiers.begin(), _localIdentifiers.end(),
        [](const QString &a, const QString &b) { return a.size() > b.size(); });
}

QString TelemetryRedactor::redact(const QString &text) const
{
    if (text.isEmpty())
        return {};
    static const QString localMarker = QStringLiteral("[redacted-local]");
    QString result = withoutLoneSurrogates(text);
    for (const QString &identifier : _localIdentifiers) {
        result.replace(identifier, localMarker, Qt::CaseSensitive);
        // Only these two other spellings: a mixture of cases is left as it stands.
        const QString lower = identifier.toLower();
        if (lower != identifier)
            result.replace(lower, localMarker, Qt::CaseSensitive);
        const QString upper = identifier.toUpper();
        if (upper != identifier)
            result.replace(upper, localMarker, Qt::CaseSensitive);
    }
    for (const Rule &rule : rules())
        result = replaceAll(result, rule);
    return result;
}

Json TelemetryRedactor::redactValue(const Json &value, int depth) const
{
    if (depth > 4)
        return nullptr;
    switch (value.type()) {
    case Json::value_t::string:
        return json::string(redact(json::toQString(value.get_ref<const std::string &>())));
    case Json::value_t::null:
    case Json::value_t::boolean:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return value;
    case Json::value_t::object:
        return _redactObject(value, depth + 1);
    case Json::value_t::array: {
        Json list = Json::array();
        for (const Json &element : value)
            list.push_back(redactValue(element, depth + 1));
        return list;
    }
    default:
        return json::string(redact(json::toQString(value.dump())));
    }
}

Json TelemetryRedactor::redactMetadata(const Json &metadata) const
{
    if (!metadata.is_object())
        return Json::object();
    return _redactObject(metadata, 0);
}

Json TelemetryRedactor::_redactObject(const Json &object, int valueDepth) const
{
    Json result = Json::object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string key = redact(json::toQString(it.key())).toStdString();
        // operator[] on a key already present keeps its place and takes the later value.
        result[key] = redactValue(it.value(), valueDepth);
    }
    return result;
}

} // namespace lagwarden
