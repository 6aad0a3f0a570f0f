#pragma once

#include <functional>
#include <map>
#include <optional>

#include <QList>
#include <QPointer>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "ui/design_system/layout/responsive_widget.h"
#include "ui/design_system/panels/host_fix_view.h"
#include "ui/desktop/desktop_navigation.h"
#include "ui/runtime/keyed_list.h"

namespace lagwarden {

class ActionButton;
class ChangesController;
class ChangesList;
class OptimizationController;
class PreferencesController;
class DetailBlock;
class MacosFixPanel;
class PrimaryAction;
class SecondaryAction;
class SurfaceBody;
class TextView;

// The two ways on from the fix section: to the investigate section, and the router-queue guide on the
// maker's site (opened outside the app; a failure to open it is silent).
class PlatformActions : public ResponsiveWidget {
    Q_OBJECT
public:
    // `siteUrl`: the web site's base address the guide opens on; empty: the guide is not set up.
    PlatformActions(
        SelectSection select, QString siteUrl, std::function<bool(const QUrl &)> openUrl, QWidget *parent = nullptr);
    void refresh();
    PrimaryAction *diagnose() const { return _diagnose; }
    SecondaryAction *guide() const { return _guide; }

protected:
    int arrange(int width, bool apply) const override;

private:
    void _openGuide();

    SelectSection _select;
    QString _siteUrl;
    std::function<bool(const QUrl &)> _openUrl;
    PrimaryAction *_diagnose;
    SecondaryAction *_guide;
};

// One suggested fix: its label above its reason, and the apply button on the right.
class AiSuggestionCard : public ResponsiveWidget {
    Q_OBJECT
public:
    explicit AiSuggestionCard(QWidget *parent = nullptr);
    // `applying`: this card's operation runs; `enabled`: no host fix runs at all.
    void setProps(const HostFixView &view, bool applying, bool enabled, std::function<void()> onApply);
    ActionButton *button() const { return _button; }

protected:
    int arrange(int width, bool apply) const override;
    void paintEvent(QPaintEvent *event) override;

private:
    TextView *_label;
    TextView *_rationale;
    ActionButton *_button;
};

// The assistant's suggested host fixes, one card per fix ("fix-ai-<operation id>") in list order. While
// any host fix runs every button is disabled, and the running one reads "Applying...".
class AiSuggestions : public ResponsiveWidget {
    Q_OBJECT
public:
    explicit AiSuggestions(QWidget *parent = nullptr);
    void setProps(const QList<HostFixView> &views, const std::optional<QString> &activeHostFix,
        std::function<void(const QString &)> apply);
    AiSuggestionCard *card(const QString &operationId) const { return _cards.row(operationId); }
    const QList<AiSuggestionCard *> &cards() const { return _cards.rows(); }

protected:
    int arrange(int width, bool apply) const override;

private:
    DetailBlock *_block;
    QWidget *_body;
    KeyedList<AiSuggestionCard> _cards;
};

// The screen of the fix section: the two macOS fix panels (the connection one is the `connection`
// panel's anchor), the platform actions, the assistant's suggestions when there are any and the change
// list when the ledger holds entries. Made by the section host whenever the fix section is entered, with the
// application and optimization controllers; a view of both, refreshed on every change of either. It brings the panel of
// a new target into view (never for `boost`, which this platform's section does not have).
class FixSurface : public QWidget {
    Q_OBJECT
public:
    struct Options {
        SelectSection select;
        DesktopTargetRef target;
        QList<HostFixView> hostFixes;
        // Applies one suggested fix by operation id.
        std::function<void(const QString &)> applyHostFix;
        // Why fixes cannot be applied; none here.
        std::optional<QString> applyDisabledReason;
        // The boost run of the other platform's boost panel; never offered here.
        std::function<void()> runBoost;
        // The web site's base address the guide opens on, and the system's opening of an address.
        QString siteUrl {};
        std::function<bool(const QUrl &)> openUrl {};
    };

    // The change block shows `changes`' ledger; `preferences` give the layout and the motion.
    FixSurface(ChangesController *changes, PreferencesController *preferences, OptimizationController *optimization,
        Options options, QWidget *parent = nullptr);

    // A new target object scrolls again, even to the panel already shown; the same object does not.
    void setTarget(DesktopTargetRef target);
    void setHostFixes(QList<HostFixView> hostFixes);

    SurfaceBody *body() const { return _body; }
    MacosFixPanel *connectionPanel() const { return _connection; }
    MacosFixPanel *dnsPanel() const { return _dns; }
    PlatformActions *platformActions() const { return _actions; }
    AiSuggestions *aiSuggestions() const { return _suggestions; }
    // The change list of the current target; null while the ledger is empty.
    ChangesList *changesList() const;
    // The shown view a target's panel lands on; null when the panel has none on this screen.
    QWidget *anchorOf(DesktopPanel panel) const;
    // The scroll to a target's panel runs (its animation); for tests.
    bool isScrolling() const { return _scroll.state() == QAbstractAnimation::Running; }

private:
    void _refresh();
    // The changes block with a list made for the current target (a new target object makes a new list).
    void _refreshChanges();
    void _scrollToTarget();
    // A suggestion's Apply: asks first when "Confirm before optimization" is on, then hands it on.
    static QCoro::Task<void> _confirmAndApply(QPointer<FixSurface> self, QString operationId);
    // The focus key for the change list: the first entry needing attention when the target is `changes`.
    std::optional<QString> _focusKey() const;

    QPointer<ChangesController> _changesController;
    QPointer<PreferencesController> _preferences;
    QPointer<OptimizationController> _optimization;
    Options _options;
    SurfaceBody *_body;
    MacosFixPanel *_connection;
    MacosFixPanel *_dns;
    PlatformActions *_actions;
    AiSuggestions *_suggestions;
    DetailBlock *_changes;
    QPointer<ChangesList> _changesList;
    // The target the change list was made for, by identity.
    DesktopTargetRef _changesTarget;
    bool _changesListMade = false;
    std::map<DesktopPanel, QPointer<QWidget>> _anchors;
    QVariantAnimation _scroll;
};

} // namespace lagwarden
