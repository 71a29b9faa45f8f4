/*
 * Builds the JSON row that the playbook tests decode directly or put into the local backend, often
 * after overwriting a key or two.
 */
#pragma once

#include <QJsonObject>
#include <QString>

#include "foundation/Json.h"

namespace tessarine::testing {

// A well-formed row of "playbooks": every required column, an empty programme and state.
inline QJsonObject playbookRow(const QString& title = QStringLiteral("Land a staff role"),
                               const QString& status = QStringLiteral("active")) {
    // The id is new on each call, so a test that expects two rows to be equal must copy it across.
    // The two times differ in form, with and without fractions of a second.
    return QJsonObject{{"id", json::newUuidString()},
                       {"kind", "job_search"},
                       {"title", title},
                       {"status", status},
                       {"anchor_type", "none"},
                       {"program", QJsonObject{}},
                       {"program_state", QJsonObject{}},
                       {"program_version", 3},
                       {"state_version", 7},
                       {"created_at", "2025-02-01T10:00:00Z"},
                       {"updated_at", "2025-02-02T10:00:00.123456Z"}};
}

}  // namespace tessarine::testing
