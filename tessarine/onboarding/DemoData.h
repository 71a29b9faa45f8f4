#pragma once

#include <QDateTime>
#include <QList>
#include <QUuid>

#include "analysis/CoachingInsight.h"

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

}  // namespace DemoData

}  // namespace tessarine
