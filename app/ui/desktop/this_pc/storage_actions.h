#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include "models/this_pc/storage_insight.h"
#include "services/this_pc/storage_reclaim_service.h"
#include "services/this_pc/storage_relocation_service.h"
#include "ui/design_system/layout/responsive_widget.h"

namespace lagwarden {

class ActionButton;
class AppLocalizations;
class TextView;

// How a finding may move to another drive: `appManaged` (the owning app moves it itself), `symlinkSafe`
// (we move it and leave a link behind) or `unsupported`. Only `symlinkSafe` offers the move.
enum class RelocationPolicy { appManaged, symlinkSafe, unsupported };
RelocationPolicy relocationPolicyFor(const StorageFinding &finding);

struct StorageActionsProps {
    QString key; // the buttons are "<key>-clear" and "<key>-move", the refusal sentence "<key>-refusal"
    StorageFinding finding;
    // The reclaim refusal of the finding as the reclaim service judges it; none: it may be cleared.
    std::optional<ReclaimRefusal> refusal;
    bool busy = false; // a storage operation runs: both buttons are disabled
    std::function<QCoro::Task<ReclaimOutcome>(StorageFinding)> onReclaim;
    std::function<QCoro::Task<RelocationOutcome>(StorageFinding, QString)> onRelocate;
    std::function<QCoro::Task<QList<ExternalVolume>>()> onListVolumes;
};

// The buttons under one storage finding: clear (after a confirmation) and move to another drive (through
// the volume dialog), or the sentence saying why the finding may not be cleared. Holds no state: the
// operations are the controller's, and each outcome is reported in the window's message bar. The storage
// view makes one per listed finding.
class StorageActions : public ResponsiveWidget {
    Q_OBJECT
public:
    explicit StorageActions(QWidget *parent = nullptr);
    void setProps(StorageActionsProps props);
    const StorageActionsProps &props() const { return _props; }

    // The message after a clear, and the one for a move that was refused.
    static QString _reclaimMessage(const AppLocalizations &strings, const ReclaimOutcome &outcome);
    static QString _relocationMessage(const AppLocalizations &strings, RelocationRefusal refusal);
    static QString refusalText(const AppLocalizations &strings, ReclaimRefusal refusal);
    // The dialog title of a clear: the finding's title lower-cased by the rules of the catalog's language.
    static QString clearTitle(const AppLocalizations &strings, const QString &findingTitle);

protected:
    int arrange(int width, bool apply) const override;

private:
    static QCoro::Task<void> _confirmClear(QPointer<StorageActions> self, StorageActionsProps props);
    static QCoro::Task<void> _chooseVolume(QPointer<StorageActions> self, StorageActionsProps props);

    StorageActionsProps _props;
    bool _drawn = false;
    QString _drawnLocale;
    ActionButton *_clear;
    ActionButton *_move;
    TextView *_refusal;
};

// The volume dialog's content: the finding's summary, the warning box and one row per volume; a row that
// can be chosen closes the dialog on top with its index as the answer. Element keys: "storage-volume-<name>".
QWidget *makeVolumeDialogContent(
    const AppLocalizations &strings, const StorageFinding &finding, const QList<ExternalVolume> &volumes);

// The toolkit's label of a Close button in its language.
QString standardCloseLabel();

} // namespace lagwarden
