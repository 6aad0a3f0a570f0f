#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace lagwarden {

// A handle on the keyboard focus of a control deep inside a view: the owner (a screen) makes it and hands
// it down in props, the view attaches the control that takes it, and the owner later moves the focus
// there without knowing the view's insides (Home lands on the full-check card's action this way).
//
//     _fullCheckFocus = new FocusNode(QStringLiteral("home-full-check"), this);
//     ... the card's props: .focusNode = _fullCheckFocus
//     _fullCheckFocus->requestFocus();
class FocusNode : public QObject {
    Q_OBJECT
public:
    explicit FocusNode(QString debugLabel = {}, QObject *parent = nullptr)
        : QObject(parent)
        , _debugLabel(std::move(debugLabel))
    {
    }

    const QString &debugLabel() const { return _debugLabel; }
    // The control that takes the focus; null detaches. A control that is deleted detaches itself.
    void attach(QWidget *control) { _control = control; }
    // Detaches `control` only if it is the one attached (a view giving up a node another view took).
    void detach(QWidget *control)
    {
        if (_control == control)
            _control = nullptr;
    }
    QWidget *control() const { return _control; }
    bool hasFocus() const { return _control && _control->hasFocus(); }
    // Moves the keyboard focus to the attached control; nothing when none is attached.
    void requestFocus()
    {
        if (_control)
            _control->setFocus(Qt::OtherFocusReason);
    }

private:
    QString _debugLabel;
    QPointer<QWidget> _control;
};

} // namespace lagwarden
