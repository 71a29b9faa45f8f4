#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include "shared/Meeting.h"

namespace tessarine {

class MeetingPageModel;

// The meeting's job: the linked one shown and opened, the picker, and linking, which saves the
// link and then asks for the insights with the job's context and for the job's analysis.
class MeetingPageJobLink : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("a part of MeetingPageModel")

    Q_PROPERTY(bool showJobPicker MEMBER showJobPicker_ NOTIFY pickerChanged)
    Q_PROPERTY(bool hasLinkedJob READ hasLinkedJob NOTIFY changed)
    Q_PROPERTY(QString linkedJobId READ linkedJobId NOTIFY changed)
    Q_PROPERTY(QString linkedJobTitle READ linkedJobTitle NOTIFY changed)
    Q_PROPERTY(QString linkedJobCompany READ linkedJobCompany NOTIFY changed)

public:
    explicit MeetingPageJobLink(MeetingPageModel& page);

    bool hasLinkedJob() const;
    QString linkedJobId() const;
    QString linkedJobTitle() const;
    QString linkedJobCompany() const;

    Q_INVOKABLE void openLinkedJob();
    Q_INVOKABLE void openJobPicker();
    Q_INVOKABLE void closeJobPicker();
    Q_INVOKABLE void linkJob(const QString& jobId);
    Q_INVOKABLE void unlinkJob();
    // The whole link of one job, for tests: the save, then the insights with the job's context
    // and the job's analysis as the link asks for them.
    QCoro::Task<> linkJobTask(Meeting meeting, QUuid jobId);

Q_SIGNALS:
    void changed();
    void pickerChanged();

private:
    MeetingPageModel& page_;
    bool showJobPicker_ = false;
};

}  // namespace tessarine
