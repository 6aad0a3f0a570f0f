#pragma once

#include <functional>
#include <optional>

#include <QPointer>

#include "ui/design_system/layout/responsive_widget.h"

namespace lagwarden {

class ActionButton;
class FocusNode;
class ProgressSpinner;
class TextView;

enum class ToolCardState {
    empty, // never run, or nothing to show
    lowSample, // run, but too few data for a result
    error, // the last run failed
    running,
    result,
};

// The link under a tool's result, usually to the fix of what it found.
struct ToolCardFixLink {
    QString label;
    std::function<void()> onTap;
};

struct ToolCardProps {
    QString key;
    QString title;
    QString subtitle; // the question the tool answers
    ToolCardState state = ToolCardState::empty;
    QString actionLabel;
    std::function<void()> onAction; // absent: the button is disabled
    std::optional<QString> emptyText;
    std::optional<QString> lowSampleText;
    QString errorText; // every caller that can reach the error state gives it
    std::optional<QString> runningText; // beside the spinner; the action label without it
    QWidget *progress = nullptr; // progress steps shown while running
    QWidget *resultBody = nullptr; // the result, in the result state
    QWidget *resultFooter = nullptr; // under the result
    std::optional<ToolCardFixLink> fixLink;
    FocusNode *focusNode = nullptr; // takes the action button
};

// The card of one diagnostic tool: title and question at the left, the action at the right (the spinner
// and the running text while the tool runs), then by its state the message, the progress steps or the
// result with its footer and fix link. Adopts the progress, result and footer views and shows each only
// in its state. Keeps no state of its own: screens derive the state on every refresh.
class ToolCard : public ResponsiveWidget {
    Q_OBJECT
public:
    explicit ToolCard(const ToolCardProps &props = {}, QWidget *parent = nullptr);
    void setProps(const ToolCardProps &props);
    ToolCardState state() const { return _state; }

    ActionButton *actionButton() const { return _action; }
    ProgressSpinner *spinner() const { return _spinner; }
    TextView *runningView() const { return _running; }
    TextView *messageView() const { return _message; }
    ActionButton *fixLinkButton() const { return _fixLink; }

protected:
    int arrange(int width, bool apply) const override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void _applyCatalog();

    QString _key;
    ToolCardState _state = ToolCardState::empty;
    QString _actionLabel;
    TextView *_title;
    TextView *_subtitle;
    ActionButton *_action;
    ProgressSpinner *_spinner;
    TextView *_running;
    TextView *_message;
    ActionButton *_fixLink;
    QPointer<QWidget> _progress;
    QPointer<QWidget> _resultBody;
    QPointer<QWidget> _resultFooter;
    QPointer<FocusNode> _focusNode;
};

} // namespace lagwarden
