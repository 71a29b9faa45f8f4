#pragma once

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QUrl>
#include <QUuid>

#include <QCoroTask>
#include <functional>

#include "shared/CoachingInsight.h"
#include "shared/Meeting.h"

namespace tessarine {

// The seeded demo content a new user sees before anything of their own exists. Each value is
// built once, on first use in a run, and never changes afterwards in that run.
namespace DemoData {

// 00000000-0000-0000-0000-000000000000: the owner of the demo content.
QUuid demoUserId();
// The first-use date, stored under "DemoData.installDate" on the first run ever, so the demo
// content keeps its place in the user's history.
QDateTime installDate();
// One example insight, "You tend to skip agenda-setting", pointing at a moment of the demo
// one-on-one of this run; shown while the user's insight table is empty.
const CoachingInsight& exampleInsight();
QList<CoachingInsight> insights();

// The one-on-one, then the presentation: finished meetings with transcripts, summaries and
// insights, owned by demoUserId() and dated from installDate().
const Meeting& oneOnOneMeeting();
const Meeting& presentationMeeting();
QList<Meeting> meetings();

// The recordings on the backend's public storage and their file names in the Recordings folder.
QList<QPair<QUrl, QString>> demoAudio(const QUrl& base);
// Fetches the demo recordings missing from the Recordings folder, one after the other; never
// throws. Failures are logged and tried again at the next call.
QCoro::Task<> downloadDemoAudio();
QCoro::Task<> downloadDemoAudio(QList<QPair<QUrl, QString>> items, QString folder);
// Where the download's log lines go instead of the standard output (tests).
void setLogSink(std::function<void(const QString&)> sink);

}  // namespace DemoData

}  // namespace tessarine
