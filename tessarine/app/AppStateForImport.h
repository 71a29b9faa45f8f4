#pragma once

#include <QPointer>

#include "mainwindow/ImportProcessing.h"

namespace tessarine {

class AppState;

// The import sheet's follow-up work over the shared state: its title engine, summary and
// analyses.
class AppStateForImport : public ImportProcessing {
    Q_OBJECT

public:
    explicit AppStateForImport(AppState& state, QObject* parent = nullptr);

    std::shared_ptr<TitleGenerator> titleGenerator() const override;
    QCoro::Task<Meeting> summarizeMeeting(Meeting meeting, QString transcript,
                                          QString notes) override;
    QCoro::Task<> startMeetingAnalyses(Meeting meeting) override;

private:
    QPointer<AppState> state_;
};

}  // namespace tessarine
