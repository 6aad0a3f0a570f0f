#pragma once

#include <functional>

#include <QPointer>
#include <QWidget>

#include "ui/desktop/ai_doctor_surface.h"
#include "ui/desktop/desktop_navigation.h"

class QToolButton;

namespace lagwarden {

class AiActionButton;
class AppController;
class DashboardPage;

// The assistant beside the section ("ai-doctor-panel"), 360 px at the right edge below the header: its
// title row with the full page and close controls over an embedded host of the aiDoctor section, seeded
// with the evidence the shell built when it opened. The shell owns its state; the conversation lives as
// long as the panel does.
class AiDoctorPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 360;

    struct Operations {
        std::function<void()> close;
        std::function<void()> fullPage;
        GoToTarget go;
        AiDoctorSurface::PickFile pickFile; // empty: the system's file dialog
    };

    AiDoctorPanel(AppController *controller, QString evidence, Operations operations, QWidget *parent = nullptr);

    const QString &evidence() const { return _evidence; }
    DashboardPage *page() const { return _page; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString _evidence;
    Operations _operations;
    DashboardPage *_page = nullptr;
};

} // namespace lagwarden
