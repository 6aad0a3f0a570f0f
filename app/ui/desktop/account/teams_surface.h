#pragma once

#include <functional>
#include <memory>

#include <QPointer>

#include <qcoro/qcorotask.h>

#include "core/instant.h"
#include "ui/design_system/layout/responsive_widget.h"

namespace lagwarden {

class ActionButton;
class AccountController;
class IconView;
class TextView;
class WorkspaceBox;
template <typename Row> class KeyedList;

// The teams section's screen, reached from the account screen: the account's team workspaces (workspaces
// of other kinds are not shown), with creating one, inviting a member and making this device share its
// tests with one, and each workspace's latest shared tests. A view of the account controller and its service,
// refreshed on every notification; every operation goes through the controller. The section host shows it
// in its padded list.
//
// Element keys: "teams-surface", "teams-link" (no account linked), "teams-workspace-<id>" (with
// "teams-workspace-<id>-name", "-seats", "-shared", "-recent-<n>"), "teams-invite-<id>", "teams-use-<id>",
// "teams-create", "teams-error"; the name and address prompts "teams-create-dialog" and
// "teams-invite-dialog", each with its field "<dialog>-text" and the actions "<dialog>-cancel" and
// "<dialog>-continue".
class TeamsSurface : public ResponsiveWidget {
    Q_OBJECT
public:
    // The time of a shared test as the section host writes incident times.
    using FormatTime = std::function<QString(Instant)>;

    TeamsSurface(AccountController *controller, FormatTime formatTime, QWidget *parent = nullptr);
    ~TeamsSurface() override;

    // A create flow is running (its name prompt or its request): the create button is off meanwhile.
    bool isCreating() const { return _creating; }

    // The text prompt of the flows: a title, one focused field with its label and hint, Cancel and
    // Continue. Continue (or Enter) with only spaces keeps it open; the answer is the trimmed text, none
    // after Cancel, Escape or a click outside.
    static QCoro::Task<std::optional<QString>> _askForText(
        QWidget *context, QString key, QString title, QString label, QString hint, bool emailAddress);

protected:
    int arrange(int width, bool apply) const override;
    void paintEvent(QPaintEvent *event) override;

private:
    void _refresh();
    static QCoro::Task<void> _createWorkspace(QPointer<TeamsSurface> self);
    static QCoro::Task<void> _inviteMember(QPointer<TeamsSurface> self, QString workspaceId);
    static QCoro::Task<void> _selectWorkspace(QPointer<TeamsSurface> self, QString workspaceId, QString name);
    static QCoro::Task<void> _signIn(QPointer<AccountController> controller);

    QPointer<AccountController> _controller;
    FormatTime _formatTime;
    bool _creating = false;
    IconView *_icon;
    TextView *_title;
    TextView *_description;
    ActionButton *_link;
    ActionButton *_create;
    TextView *_error;
    std::unique_ptr<KeyedList<WorkspaceBox>> _boxes;
    QList<WorkspaceBox *> _shownBoxes;
};

} // namespace lagwarden
