#pragma once

#include <QPointer>

#include "shared/MeetingActivity.h"

namespace tessarine {

class AppState;

// The shared state's recording and processing flags as the settings screens read them.
class MeetingActivityOnAppState : public MeetingActivity {
    Q_OBJECT

public:
    explicit MeetingActivityOnAppState(AppState& state, QObject* parent = nullptr);

    bool isRecordingOrProcessing() const override;

private:
    QPointer<AppState> state_;
};

}  // namespace tessarine
