#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace tessarine {

// One row of the backend table "goals".
struct Goal {
    Q_GADGET
    QML_VALUE_TYPE(goal)
    Q_PROPERTY(QString id READ idString CONSTANT)
    Q_PROPERTY(QString path MEMBER path CONSTANT)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(qint64 timeframeDays MEMBER timeframeDays CONSTANT)
    Q_PROPERTY(QString status MEMBER status CONSTANT)
    Q_PROPERTY(QDateTime createdAt MEMBER createdAt CONSTANT)
    Q_PROPERTY(bool isActive READ isActive CONSTANT)
    Q_PROPERTY(QString focusAreaTitle READ focusAreaTitle CONSTANT)

public:
    QUuid id;
    QString path;
    QString title;
    qint64 timeframeDays = 0;
    QString status;
    QDateTime createdAt;

    QString idString() const;
    bool isActive() const { return status == u"active"; }
    QString focusAreaTitle() const { return focusAreaTitleOf(path); }
    // The display title of a focus-area path; a path outside the five is shown capitalised.
    static QString focusAreaTitleOf(const QString& path);

    // Every key required: a missing, null or mistyped value gives nullopt.
    static std::optional<Goal> fromJson(const QJsonObject& row);

    bool operator==(const Goal&) const = default;
};

struct ResumeInfo {
    QString filename;
    qint64 characterCount = 0;
    bool operator==(const ResumeInfo&) const = default;
};

namespace FocusAreas {
// The paths in the order the new-goal form offers them.
const QStringList& paths();
const QList<int>& timeframeOptions();
}  // namespace FocusAreas

// Each word with its first letter upper case and the rest lower case.
QString capitalizedWords(const QString& text);

// The goals as the page lists them. Rows keep their identity across updates that keep the
// order of ids, so a goal card keeps its edited text and state while its goal stays listed.
class GoalListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by AboutMeStore")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    Q_PROPERTY(int activeCount READ activeCount NOTIFY activeCountChanged)

public:
    enum Role { GoalRole = Qt::UserRole + 1, IdRole };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<Goal>& goals() const { return goals_; }
    void setGoals(const QList<Goal>& goals);
    int activeCount() const;

signals:
    void countChanged();
    void activeCountChanged();

private:
    QList<Goal> goals_;
};

}  // namespace tessarine
