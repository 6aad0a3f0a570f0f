#pragma once

#include <functional>

#include <QMetaObject>
#include <QPointer>

#include "core/instant.h"
#include "ui/design_system/layout/responsive_widget.h"

namespace lagwarden {

class ActionButton;
class IconView;
class ResultUploadService;
class TextView;

struct ResultSyncStatusLineProps {
    QString key;
    ResultUploadService *service = nullptr; // outlives the line
    Instant resultTime; // the timestamp of the result the screen shows
    std::function<void()> onRetry; // the speed-test screen passes ConnectionTestController::retryResultSync
};

// The line under a speed-test result that tells whether it reached the cloud history: saving, saved, or
// (for every failure alike) saved on this device only, with a retry the user starts. It follows the
// service's status while it exists and takes no room unless the service's latest upload is the result on
// screen and something was uploaded. It never retries by itself.
class ResultSyncStatusLine : public ResponsiveWidget {
    Q_OBJECT
public:
    explicit ResultSyncStatusLine(const ResultSyncStatusLineProps &props = {}, QWidget *parent = nullptr);
    void setProps(const ResultSyncStatusLineProps &props);

    // The line shows something (the result on screen is the one being uploaded, and the status is not idle).
    bool isSpeaking() const { return _speaking; }
    IconView *icon() const { return _icon; }
    TextView *textView() const { return _text; }
    ActionButton *retryButton() const { return _retry; }

protected:
    int arrange(int width, bool apply) const override;
    void showEvent(QShowEvent *event) override;

private:
    void _rebuild();

    QString _key;
    QPointer<ResultUploadService> _service;
    Instant _resultTime;
    QMetaObject::Connection _listener;
    bool _speaking = false;
    IconView *_icon;
    TextView *_text;
    ActionButton *_retry;
};

} // namespace lagwarden
