#pragma once

#include <QColor>
#include <QList>
#include <QPointer>
#include <QString>

#include "ui/design_system/layout/responsive_widget.h"

namespace lagwarden {

class SecondaryAction;
class TextView;

// `stopped`: the phase the run failed in; it did not finish.
enum class TestPhaseState { pending, active, done, stopped };

// One segment of a phase rail.
struct TestPhase {
    QString label;
    QColor color;
    double progress = 0; // fraction of the active phase; clamped to 0..1 when drawn
    TestPhaseState state = TestPhaseState::pending;
    friend bool operator==(const TestPhase &, const TestPhase &) = default;
};

// A segment: a 3 px track, filled in the phase's colour over its whole width when done and over its
// progress when active, in the danger colour over its whole width when stopped, and the label 8 px below
// it (in the danger colour when stopped), on as many lines as its width needs.
class PhaseRailSegment : public ResponsiveWidget {
    Q_OBJECT
public:
    explicit PhaseRailSegment(QWidget *parent = nullptr);
    void setPhase(const TestPhase &phase);
    const TestPhase &phase() const { return _phase; }
    TextView *labelView() const { return _label; }
    // The filled part of a track `width` px wide.
    static double fillWidth(const TestPhase &phase, double width);

protected:
    int arrange(int width, bool apply) const override;
    void paintEvent(QPaintEvent *event) override;

private:
    int _trackTop() const;

    TestPhase _phase;
    TextView *_label;
};

struct PhaseRailProps {
    QString key;
    QList<TestPhase> phases;
    QWidget *leading = nullptr; // a text view
    SecondaryAction *trailing = nullptr; // optional
};

// A 34 px row: the leading view, then one equal segment per phase 10 px apart, then the optional trailing
// action, 16 px from each side. A label too long for its segment takes further lines and the row grows;
// where the segments would be too narrow for their labels, the leading view and the action stand on a
// line of their own above them. Adopts the leading and trailing views. The speed-test screen shows it.
class PhaseRail : public ResponsiveWidget {
    Q_OBJECT
public:
    static constexpr int railHeight = 34;

    explicit PhaseRail(const PhaseRailProps &props = {}, QWidget *parent = nullptr);
    void setProps(const PhaseRailProps &props);
    const QList<PhaseRailSegment *> &segments() const { return _segments; }

protected:
    int arrange(int width, bool apply) const override;

private:
    QString _key;
    QList<PhaseRailSegment *> _segments;
    QPointer<QWidget> _leading;
    QPointer<QWidget> _trailing;
};

} // namespace lagwarden
