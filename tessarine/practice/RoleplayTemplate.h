#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessarine {

// The six practice situations built into the application. Constants: never stored or fetched.
struct RoleplayTemplate {
    enum class TemplateCategory { Interview, Management, Communication };

    QString id;
    QString title;
    QString subtitle;
    QString icon;
    TemplateCategory category = TemplateCategory::Interview;
    QString characterRole;
    QString promptTemplate;
    QStringList evaluationCriteria;

    bool operator==(const RoleplayTemplate&) const = default;

    // The six, in their fixed order.
    static const QList<RoleplayTemplate>& all();
    // "introduce-yourself", "behavioral-interview" and "elevator-pitch".
    static const QList<RoleplayTemplate>& starters();
    // Exact id match (case counts, no trimming).
    static std::optional<RoleplayTemplate> templateWithId(const QString& id);
};

QString toString(RoleplayTemplate::TemplateCategory category);
std::optional<RoleplayTemplate::TemplateCategory> templateCategoryFromString(QStringView raw);
QString symbolName(RoleplayTemplate::TemplateCategory category);

}  // namespace tessarine
