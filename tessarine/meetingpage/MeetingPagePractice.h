#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoroQmlTask>
#include <QCoroTask>

#include "shared/MeetingAnalysis.h"

namespace tessarine {

class MeetingPageModel;

// The chaptered page's practice suggestions opened as role-play scenarios: the one made from the
// suggestion before, else a new one, created once however often it is asked for meanwhile.
class MeetingPagePractice : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("a part of MeetingPageModel")

public:
    explicit MeetingPagePractice(MeetingPageModel& page);

    // Keys of practice scenarios being created ("<MEETING-ID>|<title>"); the main window may hand
    // its own set, which outlives the page. By default one set shared by every page.
    void setPracticeCreatesInFlight(QSet<QString>* keys) { practiceKeys_ = keys; }
    QSet<QString>& practiceCreatesInFlight();

    // The suggestion at `index` of the document's practice list, opened as a role-play scenario;
    // resolves true when it was opened (or is being created), false when creation failed.
    Q_INVOKABLE QCoro::QmlTask openPracticeScenario(int index);
    QCoro::Task<bool> openPracticeScenarioTask(MeetingAnalysis::PracticeScenario practice);
    Q_INVOKABLE int practiceSessionCount(int index) const;
    // "", "1 session" or "N sessions" for the suggestion at `index`.
    Q_INVOKABLE QString practiceSessionText(int index) const;
    int practiceSessionCount(const MeetingAnalysis::PracticeScenario& practice) const;

private:
    MeetingPageModel& page_;
    QSet<QString>* practiceKeys_ = nullptr;
};

}  // namespace tessarine
