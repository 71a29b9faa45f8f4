#pragma once

#include <QString>

#include "shared/MeetingAnalysis.h"

namespace tessarine {

// The role-play prompt of a practice scenario the chapter analysis suggested: whom the partner
// plays, the situation, further instructions, how to open the scene and what the practice is
// judged on, one labelled line each, joined by line feeds. Nothing is trimmed; an empty optional
// text leaves its line out, an empty role stays empty.
QString practiceScenePrompt(const MeetingAnalysis::PracticeScenario& practice);

}  // namespace tessarine
