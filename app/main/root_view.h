#pragma once

#include <QWidget>

namespace lagwarden {

// The root of App's screens inside the host's window. It holds the desktop shell once that exists.
class RootView : public QWidget {
    Q_OBJECT
public:
    explicit RootView(QWidget *parent = nullptr);
};

} // namespace lagwarden
