/*
 * Joins the two sides' lines into one list and shows that list to QML. Each call of apply()
 * compares the new list with the stored one, then removes, rewrites and inserts rows in that
 * order, so that every model signal matches the rows held at that moment.
 */
#include "shared/LiveTranscript.h"

namespace tessarine {

QList<LiveTranscriptLine> LiveTranscriptLine::merged(QList<LiveTranscriptLine> first,
                                                     const QList<LiveTranscriptLine>& second) {
    if (second.isEmpty())
        return first;
    if (first.isEmpty())
        return second;
    QList<LiveTranscriptLine> all;
    all.reserve(first.size() + second.size());
    // On equal start times std::merge takes from the first list: starts 0, 4 and 2, 4 give 0, 2,
    // first's 4, second's 4. The first list is the function's own copy, so its lines can be moved.
    std::merge(std::make_move_iterator(first.begin()), std::make_move_iterator(first.end()),
               second.begin(), second.end(), std::back_inserter(all),
               [](const auto& a, const auto& b) { return a.startTime < b.startTime; });
    return all;
}

void LiveTranscriptModel::apply(QList<LiveTranscriptLine> lines) {
    const qsizetype common = std::min(lines.size(), lines_.size());
    // Most updates change the last line or two of one side; rows compare cheaply by id first.
    qsizetype firstChanged = -1, lastChanged = -1;
    for (qsizetype i = 0; i < common; ++i) {
        if (lines_[i] == lines[i])
            continue;
        if (firstChanged < 0)
            firstChanged = i;
        lastChanged = i;
    }
    const qsizetype oldSize = lines_.size();
    // From five rows to three with a change in row 1, this removes rows 3 to 4, and then row 1 is
    // rewritten and announced.
    if (lines.size() < oldSize) {
        beginRemoveRows({}, int(lines.size()), int(oldSize - 1));
        lines_.resize(lines.size());
        endRemoveRows();
    }
    // Covers the whole span from first to last change, unchanged rows between included, as one
    // dataChanged. With no change both ends are -1 and the loop does not run.
    for (qsizetype i = firstChanged; i >= 0 && i <= lastChanged; ++i)
        lines_[i] = lines[i];
    if (firstChanged >= 0)
        emit dataChanged(index(int(firstChanged)), index(int(lastChanged)));
    if (lines.size() > oldSize) {
        beginInsertRows({}, int(oldSize), int(lines.size() - 1));
        for (qsizetype i = oldSize; i < lines.size(); ++i)
            lines_.append(std::move(lines[i]));
        endInsertRows();
    }
    if (lines_.size() != oldSize)
        emit countChanged();
}

int LiveTranscriptModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant LiveTranscriptModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const LiveTranscriptLine& line = lines_[index.row()];
    switch (role) {
        case IdRole:
            return line.id;
        case SpeakerRole:
            return toString(line.speaker);
        case Qt::DisplayRole:
        case TextRole:
            return line.text;
        case StartTimeRole:
            return line.startTime;
        case TentativeRole:
            return line.isTentative;
        case DurationRole:
            return line.duration;
        default:
            return {};
    }
}

QHash<int, QByteArray> LiveTranscriptModel::roleNames() const {
    // The id goes out as "lineId" because `id` is reserved in QML.
    return {
        {IdRole, "lineId"},           {SpeakerRole, "speaker"},       {TextRole, "text"},
        {StartTimeRole, "startTime"}, {TentativeRole, "isTentative"}, {DurationRole, "duration"}};
}

}  // namespace tessarine

#include "moc_LiveTranscript.cpp"
