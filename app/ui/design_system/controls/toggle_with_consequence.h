#pragma once

#include <functional>

#include <QAbstractButton>
#include <QColor>
#include <QVariantAnimation>

namespace lagwarden {

class TextView;

struct SwitchTrackProps {
    bool value = false;
    bool enabled = true;
    bool compact = false;
    friend bool operator==(const SwitchTrackProps &, const SwitchTrackProps &) = default;
};

// The switch of a toggle row: a rounded track with its thumb at the right when on. Every change of
// value, enabled state or density animates over 140 ms.
class SwitchTrack : public QWidget {
    Q_OBJECT
public:
    static constexpr int animationMs = 140;

    explicit SwitchTrack(QWidget *parent = nullptr);
    void setProps(const SwitchTrackProps &props);
    const SwitchTrackProps &props() const { return _props; }

    // The resting look of a state.
    struct Look {
        QSizeF size;
        QColor track;
        QColor thumb;
        double thumbDiameter = 15;
        double thumbPosition = 0; // 0 at the left end, 1 at the right
    };
    static Look lookOf(const SwitchTrackProps &props);
    // What is painted now: the look of the state, or a blend while the animation runs.
    Look currentLook() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    SwitchTrackProps _props;
    Look _from;
    QVariantAnimation _animation;
};

struct ToggleWithConsequenceProps {
    QString key;
    QString label;
    QString consequence;
    bool value = false;
    std::function<void(bool)> onChanged; // absent: disabled
    bool compact = false;
};

// A switch row that says what the switch changes. Activating the row calls onChanged with the negated
// value; the row does not change its value itself, the screen passes the new one. For assistive
// technology it is one toggle named "<label>. <consequence>".
class ToggleWithConsequence : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleWithConsequence(const ToggleWithConsequenceProps &props = {}, QWidget *parent = nullptr);
    void setProps(const ToggleWithConsequenceProps &props);

    SwitchTrack *track() const { return _track; }
    TextView *labelView() const { return _label; }
    TextView *consequenceView() const { return _consequence; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void nextCheckState() override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    int _arrange(int width, bool apply) const;

    QString _key;
    std::function<void(bool)> _onChanged;
    bool _value = false;
    bool _compact = false;
    TextView *_label;
    TextView *_consequence;
    SwitchTrack *_track;
};

} // namespace lagwarden
