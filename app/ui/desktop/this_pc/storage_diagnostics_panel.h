#pragma once

#include <functional>
#include <optional>

#include <QMap>
#include <QSet>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "core/instant.h"
#include "models/this_pc/storage_insight.h"
#include "ui/design_system/layout/responsive_widget.h"
#include "ui/runtime/keyed_list.h"

namespace lagwarden {

class AppLocalizations;
class StorageDiagnosticEntry;
class TextView;

struct StorageDiagnosticsPanelProps {
    QList<StorageDiagnostic> diagnostics; // in the insight's order
    std::function<QCoro::Task<void>(QString)> onReveal;
    std::function<QCoro::Task<void>(StorageDiagnostic)> onExplain;
    QSet<QString> explaining; // ids whose explanation is being fetched
    QMap<QString, QString> explanationErrors; // the last failure per id
    Instant now; // for whether a stored explanation has expired
    // Opens an address in the system's browser; true when something was opened. Default: the desktop's.
    std::function<bool(const QUrl &)> openUrl;
};

// Explains the System Data figure: one expandable entry per macOS storage diagnostic ("storage-diagnostic-<id>")
// with its size, the fixed assessment, the service's explanation on request, the measured items with a
// reveal button, and the vendor's guide. The storage view shows it above its metrics. Its only state is
// which entries are expanded, by id, so a refresh keeps it.
class StorageDiagnosticsPanel : public ResponsiveWidget {
    Q_OBJECT
public:
    explicit StorageDiagnosticsPanel(QWidget *parent = nullptr);
    ~StorageDiagnosticsPanel() override;
    void setProps(StorageDiagnosticsPanelProps props);
    const StorageDiagnosticsPanelProps &props() const { return _props; }

    // The guide address of a follow-up: its build setting (LAGWARDEN_STORAGE_GUIDE_<ACTION>_URL), none when
    // it is empty and for `none`.
    static std::optional<QUrl> guideFor(StorageDiagnosticAction action);
    // The diagnostic's kind is one that is assessed and may be explained.
    static bool isAssessed(const StorageDiagnostic &diagnostic);

    bool isExpanded(const QString &id) const { return _expanded.contains(id); }
    void setExpanded(const QString &id, bool expanded);

    void _openGuide(const QUrl &address);

protected:
    int arrange(int width, bool apply) const override;

private:
    StorageDiagnosticsPanelProps _props;
    TextView *_title;
    TextView *_intro;
    TextView *_locations;
    KeyedList<StorageDiagnosticEntry> _entries;
    QSet<QString> _expanded;
    QSet<QString> _seen; // ids shown before: their expanded state is the user's
};

} // namespace lagwarden
