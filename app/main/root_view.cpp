#include "main/root_view.h"

namespace lagwarden {

RootView::RootView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("root-view"));
}

} // namespace lagwarden
