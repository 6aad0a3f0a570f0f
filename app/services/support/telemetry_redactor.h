#pragma once

#include <QString>
#include <QStringList>

#include "core/json.h"

namespace lagwarden {

// Removes what could identify the user or the machine, and anything that looks like a credential, from
// texts and JSON values before they leave the process (telemetry, the support bundle) or reach the AI
// assistant. Local names (user, home, computer and host names) become "[redacted-local]"; e-mail
// addresses, tokens and keys, labelled secrets, paths in user and temporary folders, MAC and IP addresses
// become fixed markers. A plain value: copies are cheap, the patterns are compiled once per process and
// shared by every instance.
class TelemetryRedactor {
public:
    // Each text goes through addLocalIdentifier.
    explicit TelemetryRedactor(const QStringList &localIdentifiers = {});

    // Identifiers from USERNAME, USER, USERPROFILE, HOME, COMPUTERNAME and the host name, in this order.
    static TelemetryRedactor forThisMachine();

    // Trims the text; ignores it below 4 characters or when already held. The list stays longest first
    // (equal lengths keep their order), so a home folder goes before the user name inside it.
    void addLocalIdentifier(const QString &identifier);
    const QStringList &localIdentifiers() const { return _localIdentifiers; }

    // A null or empty text gives the empty text.
    QString redact(const QString &text) const;
    // Texts through redact, keys of objects too; numbers, Booleans and null unchanged; containers followed
    // four levels below `depth` 0, deeper values become null.
    Json redactValue(const Json &value, int depth = 0) const;
    // An object of properties: each key through redact, each value through redactValue at depth 0. Keys
    // that become equal keep the first one's place and the later one's value. A non-object gives {}.
    Json redactMetadata(const Json &metadata) const;

private:
    Json _redactObject(const Json &object, int valueDepth) const;

    QStringList _localIdentifiers;
};

} // namespace lagwarden
