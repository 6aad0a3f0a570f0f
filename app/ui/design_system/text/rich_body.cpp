#include "ui/design_system/text/rich_body.h"

#include "ui/design_system/theme/lagwarden_colors.h"

namespace lagwarden {

QList<BodyRun> richBodyRuns(const QString &text, const QList<BodyValue> &values)
{
    QList<BodyRun> runs;
    qsizetype cursor = 0;
    for (const BodyValue &value : values) {
        if (value.text.isEmpty())
            continue;
        const qsizetype found = text.indexOf(value.text, cursor, Qt::CaseSensitive);
        if (found < 0)
            continue;
        if (found > cursor)
            runs.append({ text.mid(cursor, found - cursor), false, std::nullopt });
        runs.append({ value.text, true, value.color });
        cursor = found + value.text.size();
    }
    if (cursor < text.size())
        runs.append({ text.mid(cursor), false, std::nullopt });
    return runs;
}

RichBody::RichBody(const RichBodyProps &props, QWidget *parent)
    : TextView(LagwardenType::body(), parent)
{
    _props.text = QStringLiteral("\x01"); // forces the first setProps through
    setProps(props);
}

void RichBody::setProps(const RichBodyProps &props)
{
    if (props == _props)
        return;
    if (props.key != _props.key)
        setObjectName(props.key);
    const TextStyle base = props.style.value_or(LagwardenType::body());
    const TextStyle highlight = base.withFamily(LagwardenType::monoFamily).withSize(base.size - 1);
    QList<TextRun> runs;
    for (const BodyRun &run : richBodyRuns(props.text, props.values))
        runs.append(
            { run.text, run.highlighted ? highlight.withColor(run.color.value_or(LagwardenColors::ink)) : base });
    setTextStyle(base);
    setRuns(runs);
    _props = props;
}

} // namespace lagwarden
