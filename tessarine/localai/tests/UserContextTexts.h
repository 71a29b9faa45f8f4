#pragma once

// The fixed wording around the user's goals and playbook, as the prompts must carry it.

#include <QString>

namespace tessarine::testing {

// Followed by "goal" or "goals".
inline const QString goalsOpening =
    QStringLiteral("<active_goals>\nThe user has explicitly committed to the following ");
inline const QString goalsIntroduction = QStringLiteral(
    ". Treat them as the through-line of all coaching: connect advice, analysis, and "
    "recommendations back to them when relevant, and hold the user to the timeframe.\n\n");

inline const QString playbookHeader = QStringLiteral(
    "<active_playbook scope=\"meeting\">\nThe user is actively working through this Tessarine "
    "playbook. Treat it as the current career through-line while preserving unrelated goals. "
    "Parallel and ongoing workstreams are phases within this playbook, not separate active "
    "playbooks. Use only the scope-relevant context below; fetch the full playbook with "
    "get_playbook when needed.\n\n");

}  // namespace tessarine::testing
