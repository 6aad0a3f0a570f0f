#include "models/investigate/path_target.h"

#include <algorithm>

#include <QStringList>

#include "core/ip_literal.h"

namespace lagwarden {

namespace {

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isNameCharacter(QChar c)
{
    return isDigit(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || c == QLatin1Char('-');
}

} // namespace

std::optional<PathTargetProblem> pathTargetProblem(const QString &target)
{
    if (isIpv4Literal(target))
        return std::nullopt;
    if (isIpv6Literal(target))
        return PathTargetProblem::ipv6;
    QString name = target;
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name.size() > 253)
        return PathTargetProblem::tooLong;
    if (!std::all_of(name.cbegin(), name.cend(), [](QChar c) { return isNameCharacter(c) || c == QLatin1Char('.'); }))
        return PathTargetProblem::characters;
    const QStringList labels = name.split(QLatin1Char('.'));
    const QString &last = labels.back();
    if (!last.isEmpty() && std::all_of(last.cbegin(), last.cend(), isDigit))
        return PathTargetProblem::address;
    for (const QString &label : labels)
        if (label.isEmpty() || label.size() > 63 || label.front() == QLatin1Char('-')
            || label.back() == QLatin1Char('-'))
            return PathTargetProblem::labels;
    return std::nullopt;
}

} // namespace lagwarden
