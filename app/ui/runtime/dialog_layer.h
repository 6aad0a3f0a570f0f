#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QColor>
#include <QList>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include "ui/design_system/theme/app_icons.h"
#include "ui/runtime/window_overlay.h"

namespace lagwarden {

enum class DialogActionStyle { text, filled, outlined };

// A button of a dialog. Pressing it runs `onPressed` (when given) and, when `closes`, closes the dialog
// with `answer`.
struct DialogAction {
    QString key;
    QString label;
    DialogActionStyle style = DialogActionStyle::text;
    std::optional<AppIcon> icon;
    int answer = 0;
    bool closes = true;
    std::function<void()> onPressed;
    bool enabled = true;
};

struct DialogRequest {
    QString key;
    std::optional<AppIcon> icon;
    QColor iconColor;
    QString title;
    QString message; // a plain body text; empty: none
    QWidget *content = nullptr; // shown under the message; the dialog adopts it and deletes it on closing
    QList<DialogAction> actions; // left to right, at the dialog's right edge
    bool dismissible = true; // Escape and a click outside close it without an answer
    int width = 0; // 0: the standard width for the window
};

// The yes-or-no question of a flow: Cancel and a filled confirm button. Escape and a click outside
// answer no, like Cancel.
struct ConfirmDialogProps {
    QString key; // the confirm button is "<key>-confirm", Cancel "<key>-cancel"
    QString title;
    QString message;
    QWidget *content = nullptr;
    QString confirmLabel;
    std::optional<QString> cancelLabel; // default: the catalog's "Cancel"
    std::optional<AppIcon> confirmIcon;
    int width = 0;
};

// The in-window dialogs of a window: a dimmed layer over everything with the dialog in the middle. One
// dialog is on top at a time; one opened while another is open stacks over it. Each open dialog is a
// task that completes when it closes; a flow awaiting it must check its ViewGuard afterwards.
class DialogLayer : public WindowOverlay {
    Q_OBJECT
public:
    explicit DialogLayer(QWidget *window);
    ~DialogLayer() override;

    // The layer of the window that `context` is in, made on first use.
    static DialogLayer *of(QWidget *context) { return find<DialogLayer>(context); }

    // Opens a dialog; completes with the answer of the action that closed it, or std::nullopt when it
    // was dismissed (Escape, a click outside, closeAll, the window going away).
    QCoro::Task<std::optional<int>> show(DialogRequest request);
    // Completes with true only for the confirm button.
    QCoro::Task<bool> confirm(ConfirmDialogProps props);

    int openCount() const { return int(_dialogs.size()); }
    // The dialog on top (its objectName is the request's key), or nullptr.
    QWidget *topDialog() const;
    // Closes the dialog on top with `answer`.
    void closeTop(std::optional<int> answer);
    // Closes `dialog` (as topDialog() gave it when it was on top) with `answer`, wherever it is in the
    // stack; nothing when it is closed already. A flow closes its own dialog so, never one stacked over it.
    void close(const QWidget *dialog, std::optional<int> answer);
    // Whether `dialog` is still open.
    bool isOpen(const QWidget *dialog) const;
    // Closes every dialog without an answer.
    void closeAll();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void followWindow() override;

private:
    struct Open;
    static QCoro::Task<bool> _confirmed(QCoro::Task<std::optional<int>> answer);
    void _close(Open *open, std::optional<int> answer);
    void _placeTop();

    std::vector<std::unique_ptr<Open>> _dialogs;
};

} // namespace lagwarden
