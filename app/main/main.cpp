#include "main/main.h"

#include <QVBoxLayout>
#include <QWidget>

#include "channels/messenger.h"
#include "main/root_view.h"

namespace lagwarden {

QCoro::Task<void> main([[maybe_unused]] BinaryMessenger *messenger, QWidget *view)
{
    QLayout *layout = view->layout() ? view->layout() : new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new RootView(view));
    co_return;
}

} // namespace lagwarden
