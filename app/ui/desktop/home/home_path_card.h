#pragma once

#include <functional>

#include <QPointer>

#include "ui/design_system/layout/responsive_widget.h"
#include "ui/desktop/desktop_navigation.h"

namespace lagwarden {

class PathToolsController;
class SecondaryAction;
class SurfacePanel;
class TextView;
class ViewLine;

// Home's path card: shown when the path monitor was on as Lagwarden last closed, with the target, the time
// it stopped and one press to resume it; after that press, while the resumed run lasts, how long it has
// been watched and a way to Investigate. Home shows it as a row while relevant() holds; the card follows
// the path tools itself and calls `relevanceChanged` when that flips, so Home is not rebuilt every round.
class HomePathCard : public ResponsiveWidget {
    Q_OBJECT
public:
    HomePathCard(PathToolsController *pathTools, SelectSection select, std::function<void()> relevanceChanged,
        QWidget *parent = nullptr);

    bool relevant() const { return _relevant; }
    void refresh();

protected:
    int arrange(int width, bool apply) const override;

private:
    QPointer<PathToolsController> _pathTools;
    SelectSection _select;
    std::function<void()> _relevanceChanged;
    bool _relevant = false;
    // The run started by this card's resume, while it is the active one.
    bool _resumedHere = false;
    SurfacePanel *_panel;
    ViewLine *_line;
    TextView *_text;
    SecondaryAction *_action;
};

} // namespace lagwarden
