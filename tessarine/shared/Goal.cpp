/*
 * Turns backend rows into goals and keeps a list model in step with each new list of them.
 * Goal::fromJson accepts or rejects a whole row; GoalListModel::setGoals then picks the smallest
 * change that fits: rows updated in place, one row inserted on top, or a reset. Views read the
 * stored goals back through data(), by the names in roleNames(). The count signals come last, once
 * the rows have settled.
 */
#include "shared/Goal.h"

#include "foundation/Json.h"

namespace tessarine {

QString Goal::idString() const {
    return json::uuidString(id);
}

// Only whitespace starts a new word, and the first character after it uses up that start even if
// it is no letter: "my NEW role" gives "My New Role", "side-project" gives "Side-project" and "3D
// art" gives "3d Art".
QString capitalizedWords(const QString& text) {
    QString out = text;
    bool atWordStart = true;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        if (c.isSpace()) {
            atWordStart = true;
            continue;
        }
        out[i] = atWordStart ? c.toUpper() : c.toLower();
        atWordStart = false;
    }
    return out;
}

QString Goal::focusAreaTitleOf(const QString& path) {
    if (path == u"ahead")
        return QStringLiteral("Get ahead at work");
    if (path == u"job")
        return QStringLiteral("Land my next role");
    if (path == u"manager")
        return QStringLiteral("Become a better manager");
    if (path == u"skill")
        return QStringLiteral("Sharpen a specific skill");
    if (path == u"confidence")
        return QStringLiteral("Build my confidence");
    return capitalizedWords(path);
}

std::optional<Goal> Goal::fromJson(const QJsonObject& row) {
    const auto id = json::string(row, u"id");
    const auto path = json::string(row, u"path");
    const auto title = json::string(row, u"title");
    const auto days = json::number(row, u"timeframe_days");
    const auto status = json::string(row, u"status");
    const auto created = json::string(row, u"created_at");
    if (!id || !path || !title || !days || !status || !created)
        return std::nullopt;
    const auto uuid = json::parseUuid(*id);
    const auto whole = json::exactInteger(*days);
    const auto date = json::parseIso8601(*created);
    if (!uuid || !whole || !date)
        return std::nullopt;
    // The values fill the fields by position, so this order must follow the declaration order in
    // Goal.
    return Goal{*uuid, *path, *title, *whole, *status, *date};
}

namespace FocusAreas {
const QStringList& paths() {
    static const QStringList list{QStringLiteral("ahead"), QStringLiteral("job"),
                                  QStringLiteral("manager"), QStringLiteral("skill"),
                                  QStringLiteral("confidence")};
    return list;
}
const QList<int>& timeframeOptions() {
    static const QList<int> list{30, 60, 90};
    return list;
}
}  // namespace FocusAreas

int GoalListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(goals_.size());
}

QVariant GoalListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= goals_.size())
        return {};
    const Goal& goal = goals_.at(index.row());
    if (role == GoalRole)
        return QVariant::fromValue(goal);
    if (role == IdRole)
        return goal.idString();
    return {};
}

QHash<int, QByteArray> GoalListModel::roleNames() const {
    return {{GoalRole, "goal"}, {IdRole, "goalId"}};
}

int GoalListModel::activeCount() const {
    return int(
        std::count_if(goals_.begin(), goals_.end(), [](const Goal& g) { return g.isActive(); }));
}

void GoalListModel::setGoals(const QList<Goal>& goals) {
    // Taken before any change, to be compared at the end. A goal that merely stops being active
    // changes this count but not the number of rows.
    const int activeBefore = activeCount();
    const qsizetype before = goals_.size();
    // Compares ids only, skipping the first `from` goals of a: [N, A, B] from 1 matches [A, B].
    // Two empty lists match as well, so setting an empty list on an empty model signals nothing.
    auto sameIds = [](const QList<Goal>& a, qsizetype from, const QList<Goal>& b) {
        if (a.size() - from != b.size())
            return false;
        for (qsizetype i = 0; i < b.size(); ++i)
            if (a.at(from + i).id != b.at(i).id)
                return false;
        return true;
    };
    if (sameIds(goals, 0, goals_)) {
        for (qsizetype i = 0; i < goals.size(); ++i) {
            if (goals.at(i) == goals_.at(i))
                continue;
            goals_[i] = goals.at(i);
            emit dataChanged(index(int(i)), index(int(i)));
        }
    } else if (!goals.isEmpty() && sameIds(goals, 1, goals_) &&
               std::none_of(goals_.begin(), goals_.end(),
                            [&](const Goal& g) { return g.id == goals.first().id; })) {
        // One new goal ahead of an unchanged order, as from [A, B] to [N, A, B]. After the prepend
        // both lists agree index by index, so the loop can compare from row 1.
        beginInsertRows({}, 0, 0);
        goals_.prepend(goals.first());
        endInsertRows();
        for (qsizetype i = 1; i < goals.size(); ++i) {
            if (goals.at(i) == goals_.at(i))
                continue;
            goals_[i] = goals.at(i);
            emit dataChanged(index(int(i)), index(int(i)));
        }
    } else {
        // A removal, a reorder or two new goals at once end up here, and views rebuild their
        // delegates.
        beginResetModel();
        goals_ = goals;
        endResetModel();
    }
    if (goals_.size() != before)
        emit countChanged();
    if (activeCount() != activeBefore)
        emit activeCountChanged();
}

}  // namespace tessarine

#include "moc_Goal.cpp"
