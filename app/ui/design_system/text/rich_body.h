#pragma once

#include <optional>

#include <QColor>
#include <QList>

#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_type.h"

namespace lagwarden {

// A part of a RichBody's text to highlight, in its colour (the ink colour without one).
struct BodyValue {
    QString text;
    std::optional<QColor> color;
    friend bool operator==(const BodyValue &, const BodyValue &) = default;
};

// One run of a RichBody: plain, or a highlighted value with its colour.
struct BodyRun {
    QString text;
    bool highlighted = false;
    std::optional<QColor> color;
    friend bool operator==(const BodyRun &, const BodyRun &) = default;
};

// Cuts `text` into runs: each value, in list order, is sought from where the previous found one ended;
// a value that is empty or not found there is skipped and the search point stays.
QList<BodyRun> richBodyRuns(const QString &text, const QList<BodyValue> &values);

struct RichBodyProps {
    QString key;
    QString text;
    QList<BodyValue> values;
    std::optional<TextStyle> style; // default: body
    friend bool operator==(const RichBodyProps &, const RichBodyProps &) = default;
};

// Body text with the measured values in it highlighted in the mono family, one size smaller.
class RichBody : public TextView {
    Q_OBJECT
public:
    explicit RichBody(const RichBodyProps &props = {}, QWidget *parent = nullptr);
    void setProps(const RichBodyProps &props);
    const RichBodyProps &props() const { return _props; }

private:
    RichBodyProps _props;
};

} // namespace lagwarden
