#pragma once

#include <functional>
#include <optional>

#include <QColor>
#include <QList>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "models/fix/change_ledger.h"
#include "ui/design_system/layout/responsive_widget.h"
#include "ui/runtime/keyed_list.h"

namespace lagwarden {

class ActionButton;
class ChangesController;
class OptimizationController;
class AppLocalizations;
class FocusNode;
class ProgressSpinner;
class TextView;

// The name the user reads for a ledger entry, from its key.
QString changeEntryName(
    const AppLocalizations &strings, const OptimizationController &controller, const ChangeEntry &entry);

// The undo-all flow: what will be put back and what is left alone, a confirmation, the undo and a message
// of its result. Run by the list's button and by the shell when the controller asks (the menu-bar item).
// Completes when the flow ends; stops silently when `context` goes.
QCoro::Task<void> confirmUndoAll(QWidget *context, OptimizationController *controller);

struct RowAction {
    QString key; // element key of the button
    QString label;
    bool outlined = false; // else a text button
    std::function<void()> onPressed;
    friend bool operator==(const RowAction &a, const RowAction &b)
    {
        return a.key == b.key && a.label == b.label && a.outlined == b.outlined;
    }
};

struct RowProps {
    QString key; // "change-<entry key>"
    QString name;
    QString status;
    QColor statusColor;
    std::optional<QString> subtitle;
    std::optional<QString> note;
    bool focused = false; // the entry the list was opened for: its outlined button takes the list's focus
    bool busy = false; // its undo runs: a ring in place of the buttons
    QList<RowAction> actions;
};

// One ledger entry of the changes list: its name, state, sources and measurements on the left, its actions
// (or the ring of a running undo) on the right, on a card that is outlined in orange for the focus entry.
class ChangeRow : public ResponsiveWidget {
    Q_OBJECT
public:
    explicit ChangeRow(QWidget *parent = nullptr);
    // `focus` is the list's focus node, attached to the outlined button of the focus entry.
    void setProps(RowProps props, FocusNode *focus);
    const RowProps &props() const { return _props; }
    const QList<ActionButton *> &buttons() const { return _buttons; }
    ProgressSpinner *ring() const { return _ring; }

protected:
    int arrange(int width, bool apply) const override;
    void paintEvent(QPaintEvent *event) override;

private:
    RowProps _props;
    TextView *_name;
    TextView *_status;
    TextView *_subtitle;
    TextView *_note;
    ProgressSpinner *_ring;
    QList<ActionButton *> _buttons;
};

// Every change the app made to the system, with per-entry actions (undo, set back, retry, keep on,
// forget) and an undo-all button. A view of the controller's changes controller, rebuilt on every
// notification; rows are kept by key. Given a focus key, that entry's outlined button takes the keyboard
// focus after the first frame.
class ChangesList : public ResponsiveWidget {
    Q_OBJECT
public:
    explicit ChangesList(
        OptimizationController *controller, std::optional<QString> focusKey = std::nullopt, QWidget *parent = nullptr);

    FocusNode *focusNode() const { return _focus; }
    ChangeRow *row(const QString &entryKey) const { return _rows.row(entryKey); }
    // The rows in the order shown.
    const QList<ChangeRow *> &rows() const { return _rows.rows(); }

protected:
    int arrange(int width, bool apply) const override;

private:
    void _refresh();
    void _undo(const ChangeEntry &entry);
    static QCoro::Task<void> _runUndo(
        QPointer<ChangesList> self, QPointer<OptimizationController> controller, ChangeEntry entry);
    RowProps _rowProps(const AppLocalizations &strings, const ChangeEntry &entry) const;

    QPointer<OptimizationController> _controller;
    QPointer<ChangesController> _changes;
    std::optional<QString> _focusKey;
    FocusNode *_focus;
    TextView *_intro;
    TextView *_empty;
    KeyedList<ChangeRow> _rows;
    ActionButton *_undoAll;
};

} // namespace lagwarden
