#pragma once

#include <QPointer>

#include <qcoro/qcorotask.h>

#include "ui/design_system/layout/responsive_widget.h"

class QComboBox;

namespace lagwarden {

class LanguagePreference;
class ScreenBinding;
class TextView;

// The language of the application: follow the device, or one of the ten languages of the catalog, each
// entry shown by its own name in its own language. A field labelled with the group's name holds the
// drop-down list (key "language-picker"), with a help line under it. Choosing an entry writes the process's
// one language preference, which switches every screen at once; while that write runs the list is
// disabled, and a write that fails shows a transient message and leaves the choice as it was. Its only
// state is that saving flag; it follows the preference and the window's catalog. Any screen may make one
// (the settings screen does): it finds the preference the entry point hung above the window's views, and
// without one the list is disabled.
class LanguagePicker : public ResponsiveWidget {
    Q_OBJECT
public:
    explicit LanguagePicker(QWidget *parent = nullptr);

    // The value an entry carries: "system", then the catalog's codes in the preference's order.
    static QStringList values();
    // The process's language preference: a direct child of `context` or of an object above it; none when
    // there is no such object.
    static LanguagePreference *preferenceAbove(const QObject *context);
    LanguagePreference *preference() const;
    QComboBox *dropDown() const { return _dropDown; }
    bool isSaving() const { return _saving; }

protected:
    int arrange(int width, bool apply) const override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // Finds the preference and the window's catalog once the picker is placed under them.
    void _findSources();
    void _refresh();
    void _onActivated(int index);
    static QCoro::Task<void> _choose(QPointer<LanguagePicker> self, QString value);

    QPointer<LanguagePreference> _preference;
    bool _saving = false;
    bool _followsCatalog = false;
    ScreenBinding *_binding = nullptr;
    TextView *_label;
    QComboBox *_dropDown;
    TextView *_help;
};

} // namespace lagwarden
