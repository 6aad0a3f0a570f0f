#pragma once

#include <functional>

#include <QPointer>
#include <QWidget>

namespace lagwarden {

class AppController;
class TextView;

// The floating readout of ping, jitter and loss in the window's bottom-right corner. Until a ping sample
// has arrived every value reads "--" and the status dot is red.
class NetworkOverlayPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize panelSize { 240, 64 };

    explicit NetworkOverlayPanel(std::function<void()> close, QWidget *parent = nullptr);

    QSize sizeHint() const override { return panelSize; }
    QColor dotColor() const { return _dotColor; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *_column(TextView *value, const QString &label, const QString &key);

    std::function<void()> _close;
    QColor _dotColor;
};

// Shows the overlay panel while the controller's overlay switch is on; the shell places it.
class _OverlayHost : public QWidget {
    Q_OBJECT
public:
    explicit _OverlayHost(AppController *controller, QWidget *parent = nullptr);

private:
    QPointer<AppController> _controller;
};

} // namespace lagwarden
