#pragma once

#include <functional>

#include <QWidget>

#include "ui/desktop/desktop_navigation.h"
#include "ui/desktop/shell/changes_chip.h"
#include "ui/desktop/shell/live_ping_strip.h"

class QMenu;
class QToolButton;

namespace lagwarden {

class TextView;

struct SurfaceHeaderProps {
    SurfaceIdentity identity;
    bool compact = false; // the window is narrower than 1040 px
    std::function<void()> markLag; // the Mark lag control, always enabled
    // The Ask DE Vodezu control ("ask-ai-doctor"), toggling the AI side panel; absent: not shown (the
    // aiDoctor section).
    std::function<void()> askAi;
    bool aiPanelOpen = false;
    ChangesChipProps changes;
    std::optional<LivePingStripProps> livePing; // shown only in the sections that watch the line
    std::function<void()> refresh; // absent while the app data is loading: disabled
    std::function<void()> exit;
};

// The 58 px bar above the section: its title and description, the changes chip, the live ping strip,
// "Refresh app data" and the menu that leaves the app. The shell gives it fresh props on every change.
class SurfaceHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 58;

    explicit SurfaceHeader(QWidget *parent = nullptr);

    void setProps(SurfaceHeaderProps props);
    const SurfaceHeaderProps &props() const { return _props; }
    bool isCompact() const { return _props.compact; }
    QMenu *menu() const { return _menu; }
    // Opens the menu under its button, inside the window.
    void openMenu();
    // Where a menu of `menu` size opens under `button` in a window of `window` (global coordinates).
    static QPoint menuPosition(QRect button, QSize menu, QRect window);
    QToolButton *askButton() const { return _ask; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    void _fitLivePing();
    void _fitDescription();

    SurfaceHeaderProps _props;
    TextView *_title = nullptr;
    TextView *_description = nullptr;
    TextView *_descriptionMeasure = nullptr; // never shown: the whole description, measured at the room left
    QToolButton *_markLag = nullptr;
    QToolButton *_ask = nullptr;
    QWidget *_askGap = nullptr;
    ChangesChip *_changes = nullptr;
    LivePingStrip *_livePing = nullptr;
    QWidget *_livePingGap = nullptr;
    QToolButton *_refresh = nullptr;
    QToolButton *_menuButton = nullptr;
    QMenu *_menu = nullptr;
};

} // namespace lagwarden
