#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace tessarine {

// One of the five coaching outcomes a new user picks from, with its focus question and the goal
// proposed before (and instead of) a drafted one.
struct CoachingPath {
    QString id;  // sent to the backend and to analytics
    QString label;
    QString description;
    QString icon;  // symbol name of the card's icon
    QString question;
    QString draftGoal;

    bool operator==(const CoachingPath&) const = default;

    // The fixed paths, in the order they are offered.
    static const QList<CoachingPath>& all();
    static std::optional<CoachingPath> byId(const QString& id);
    QVariantMap toVariantMap() const;
};

}  // namespace tessarine
