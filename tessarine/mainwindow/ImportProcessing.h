#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <QCoroTask>
#include <memory>

#include "shared/Meeting.h"
#include "shared/Summarizer.h"

namespace tessarine {

// What follows the import of a pasted transcript: its title when none was typed, the summary and
// the analyses. The application hands the sheet one of these over its shared state; the work
// goes on after the sheet has gone.
class ImportProcessing : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application hands it to the sheet")

public:
    using QObject::QObject;

    virtual std::shared_ptr<TitleGenerator> titleGenerator() const = 0;
    virtual QCoro::Task<Meeting> summarizeMeeting(Meeting meeting, QString transcript,
                                                  QString notes) = 0;
    virtual QCoro::Task<> startMeetingAnalyses(Meeting meeting) = 0;
};

}  // namespace tessarine
