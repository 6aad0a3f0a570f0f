#pragma once

#include <functional>

#include <QAbstractButton>
#include <QColor>

#include "models/fix/changes_chip_state.h"
#include "ui/design_system/theme/lagwarden_type.h"

namespace lagwarden {

class AppLocalizations;

// What the chip says for a state and count: the full sentence (tooltip and accessible label), the text
// it shows (short in the compact header) and its colour. Nothing to show in the hidden state.
struct ChangesChipText {
    QString full;
    QString shown;
    QColor color;
    friend bool operator==(const ChangesChipText &, const ChangesChipText &) = default;
};
ChangesChipText changesChipText(const AppLocalizations &strings, ChangesChipState state, int activeCount, bool compact);

struct ChangesChipProps {
    ChangesChipState state = ChangesChipState::hidden;
    int activeCount = 0; // ledger entries that are active or could not be undone
    bool compact = false;
    std::function<void()> open;
};

// The header's pill that says how many system changes made by the app are in force; a tap opens the
// change list. Takes no space while hidden.
class ChangesChip : public QAbstractButton {
    Q_OBJECT
public:
    explicit ChangesChip(QWidget *parent = nullptr);

    void setProps(ChangesChipProps props);
    const ChangesChipText &shownText() const { return _text; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ChangesChipProps _props;
    ChangesChipText _text;
    TextStyle _style;
};

} // namespace lagwarden
