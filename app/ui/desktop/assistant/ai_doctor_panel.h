#pragma once

#include <functional>

#include <QColor>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include "state/app_controllers.h"
#include "ui/desktop/assistant/ai_doctor_surface.h"
#include "ui/desktop/desktop_navigation.h"

class QToolButton;

namespace lagwarden {

class AiActionButton;
class PreferencesController;
class DashboardPage;

// The assistant beside the section ("ai-doctor-panel"), 360 px at the right edge below the header: its
// title row with the full page and close controls over an embedded host of the aiDoctor section, seeded
// with the evidence the shell built when it opened. The shell owns its state; the conversation lives as
// long as the panel does. It stands raised over the section, its shadow falling on the section beside it,
// and changes of its surface animate (at once with reduce motion). Tab moves through it as one group.
class AiDoctorPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 360;
    static constexpr int surfaceChangeMs = 200;

    // The raised surface the panel stands on.
    struct Surface {
        QColor fill;
        qreal elevation = 0;
        friend bool operator==(const Surface &, const Surface &) = default;
    };
    static Surface raisedSurface();

    struct Operations {
        std::function<void()> close;
        std::function<void()> fullPage;
        GoToTarget go;
        AiDoctorSurface::PickFile pickFile; // empty: the system's file dialog
    };

    AiDoctorPanel(AppControllers controllers, QString evidence, Operations operations, QWidget *parent = nullptr);

    ~AiDoctorPanel() override;

    const QString &evidence() const { return _evidence; }
    DashboardPage *page() const { return _page; }
    // The surface as painted now, and the one it is going to.
    Surface surface() const;
    const Surface &targetSurface() const { return _to; }
    // Changes the surface over surfaceChangeMs, or at once when the user asked for reduced motion.
    void setSurface(Surface surface);
    // The shadow beside the panel, a sibling stacked right under it.
    QWidget *shadow() const { return _shadow; }

protected:
    bool event(QEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _placeShadow();

    QPointer<PreferencesController> _preferences;
    QString _evidence;
    Operations _operations;
    DashboardPage *_page = nullptr;
    Surface _from;
    Surface _to;
    QVariantAnimation _surfaceChange;
    QPointer<QWidget> _shadow;
};

} // namespace lagwarden
