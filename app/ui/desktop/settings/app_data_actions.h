#pragma once

#include <functional>

#include <QPointer>

#include <qcoro/qcorotask.h>

#include "services/app_data/local_data.h"
#include "ui/design_system/layout/responsive_widget.h"

namespace lagwarden {

struct AppControllers;
class ScreenBinding;
class SupportController;
class AppLocalizations;
class TextView;

// A label and its figure on one line: the label takes what the figure leaves, the figure sits at the
// right in its natural width, and `below` px of space follow the line. Keys "<key>-label" and "<key>" followed
// by `valueSuffix`.
class LabelValueLine : public ResponsiveWidget {
    Q_OBJECT
public:
    LabelValueLine(
        const QString &key, int below, QWidget *parent, const QString &valueSuffix = QStringLiteral("-value"));
    void set(const QString &label, const QString &value);

    TextView *labelView() const { return _label; }
    TextView *valueView() const { return _value; }

protected:
    int arrange(int width, bool apply) const override;

private:
    TextView *_label;
    TextView *_value;
    int _below;
};

// What the app keeps on this device, as the data blocks count it.
struct AppDataCounts {
    qsizetype savedTests = 0;
    qsizetype gamingSessions = 0; // the state file's session records
    qsizetype timelineEntries = 0;

    friend bool operator==(const AppDataCounts &, const AppDataCounts &) = default;
};

// The records the data blocks count and delete, as the section host hands them on: what the app keeps on
// this device across its features, which the application controller clears together.
struct AppDataRecords {
    // The counts of this moment; none: nothing is counted.
    std::function<AppDataCounts()> counts {};
    // Deletes them all and gives the kinds of record that could not be cleared (their failures are in the
    // application controller's last error); none: nothing is deleted.
    std::function<QCoro::Task<LocalDataClearing>()> clearAll {};
    // Makes a screen's binding follow the controllers that tell of a change of the counts.
    std::function<void(ScreenBinding &)> follow {};

    AppDataCounts now() const { return counts ? counts() : AppDataCounts {}; }
    // Those the application controller keeps, while it lives: the connection tests tell of a change of
    // theirs, the gaming and optimization controllers of their sessions and timeline entries.
    static AppDataRecords of(const AppControllers &controllers);
};

// Writes a support bundle through the support controller and, if `view` is still shown, says whether it
// was written. The reason of a failure stays in the application controller's last error.
QCoro::Task<void> exportSupportBundleFrom(QPointer<QWidget> view, QPointer<SupportController> support);

// How a screen's question before deleting all app data is laid out: the dialog's key, the prefix of the
// keys of its lines, and the gaps around the three counts.
struct DeleteAppDataLook {
    QString dialogKey; // the buttons are "<dialogKey>-confirm" and "<dialogKey>-cancel"
    // "<prefix>-body", "-saved-tests", "-gaming-sessions", "-timeline-entries", "-also", "-kept", "-footer"
    QString linePrefix;
    int aroundCounts = 12; // above the first count and below the last
    int betweenCounts = 0;
};

// Asks before deleting everything recorded, with the counts of this moment, what else goes and what stays;
// only the confirm button goes on (Escape, a click outside and Cancel clear nothing). Then clears it all
// and, if `view` is still shown, says that it was cleared, or which kinds of record could not be.
QCoro::Task<void> deleteAllAppData(QPointer<QWidget> view, AppDataRecords records, DeleteAppDataLook look);

// The name of a kind of record in a sentence ("path runs").
QString localRecordKindLabel(const AppLocalizations &strings, LocalRecordKind kind);

} // namespace lagwarden
