/*
 * Keeps the list of moments and the header, status and strip values in step with the page's
 * document. A page change leads to followPage, which hands over the analysis and then the running
 * flag. setAnalysis works out markers_ and pins_ for all shown moments at once, while new rows
 * reach the views in batches, counted by published_. The status panel also depends on the time, so
 * a second timer judges it again while that matters.
 */
#include "meetingpage/voice/VoiceMomentsModel.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>

#include "meetingpage/MeetingPageModel.h"
#include "meetingpage/MeetingPageStyle.h"
#include "meetingpage/voice/VoiceMomentCard.h"
#include "meetingpage/voice/VoiceMomentStyle.h"

namespace tessarine {

using Voice = MeetingAnalysis::VoiceAnalysis;

// The publish timer's interval of 0 puts the next batch on a later turn of the event loop, so
// other events get in between. The last call gives the panel its text before a document arrives.
VoiceMomentsModel::VoiceMomentsModel(QObject* parent) : QAbstractListModel(parent) {
    refresh_.setInterval(VoiceMomentsSection::refreshSeconds * 1000);
    connect(&refresh_, &QTimer::timeout, this, &VoiceMomentsModel::refreshStatus);
    publish_.setSingleShot(true);
    publish_.setInterval(0);
    connect(&publish_, &QTimer::timeout, this, &VoiceMomentsModel::publishBatch);
    updateStatus();
}

VoiceMomentsModel::~VoiceMomentsModel() = default;

MeetingPageModel* VoiceMomentsModel::page() const {
    return page_;
}

// The old page's connections are cut first, or its changes would still reach this model. With a
// null page followPage returns at once, so the last document and running flag stay.
void VoiceMomentsModel::setPage(MeetingPageModel* page) {
    if (page == page_)
        return;
    for (const auto& c : connections_)
        disconnect(c);
    connections_.clear();
    page_ = page;
    if (page_)
        connections_ << connect(page_, &MeetingPageModel::changed, this,
                                &VoiceMomentsModel::followPage);
    Q_EMIT pageChanged();
    followPage();
}

void VoiceMomentsModel::followPage() {
    if (!page_)
        return;
    setAnalysis(page_->chapteredAnalysis());
    setRunning(page_->chaptered()->isVoiceRunning());
}

QDateTime VoiceMomentsModel::now() const {
    if (clock)
        return clock();
    if (page_ && page_->clock)
        return page_->clock();
    return QDateTime::currentDateTimeUtc();
}

void VoiceMomentsModel::setAnalysis(const MeetingAnalysis& analysis) {
    // The page signals every change of its meeting; only what the section reads rebuilds it.
    const bool sameVoice = analysis.voice == analysis_.voice;
    // Chapters name the place in a row and the duration scales pins, spans and ticks, so a change
    // in either needs a rebuild even when the voice part is equal.
    if (sameVoice && analysis.chapters == analysis_.chapters &&
        analysis.duration == analysis_.duration)
        return;
    QList<Voice::Marker> markers = analysis.voice
                                       ? analysis.voice->markers.value_or(QList<Voice::Marker>())
                                       : QList<Voice::Marker>();
    const qsizetype shown = std::min(markers.size(), maxShown);
    // As many moments as the rows already made (another meeting's document, say): the rows take
    // the new values where they stand, and the views keep their items instead of making every
    // row, pin and span again.
    const bool inPlace = shown > 0 && shown == markers_.size() && published_ == markers_.size() &&
                         ready() && VoiceMomentsSection::isReady(analysis.voice);
    // The views must hear of a reset before the members change. The in-place test reads ready()
    // from the old document, so it too has to come before the assignment below.
    if (!inPlace)
        beginResetModel();
    analysis_ = analysis;
    markers_ = std::move(markers);
    // Taken before the list is cut: 300 markers give a count of 300 and 120 entries.
    momentCount_ = markers_.size();
    if (markers_.size() > maxShown)
        markers_.resize(maxShown);
    duration_ = analysis_.effectiveDuration();
    pins_ = VoiceMomentsStrip::pins(markers_, duration_);
    twoRows_ = VoiceMomentsStrip::twoRows(pins_);
    rows_.clear();
    rows_.reserve(markers_.size());
    if (inPlace) {
        for (qsizetype i = 0; i < markers_.size(); ++i)
            rows_.append(VoiceMomentsSection::row(analysis_, i, markers_[i]));
        Q_EMIT dataChanged(index(0), index(int(markers_.size() - 1)));
    } else {
        // The reset ends with no rows, and stopping the timer drops a batch still waiting for the
        // previous document. The first new batch then runs right here instead of a turn later.
        published_ = 0;
        publish_.stop();
        endResetModel();
        publishBatch();
    }
    Q_EMIT documentChanged();
    Q_EMIT ticksChanged();
    if (!sameVoice)
        Q_EMIT voiceChanged();
    updateStatus();
}

// The rows are built before the views are told, so data() has an entry for each index they ask for
// during the insertion. With 8 published and a target of 12, rows 8 to 11 are added; a target past
// the end is clamped and one already reached does nothing.
void VoiceMomentsModel::publishUpTo(qsizetype to) {
    to = std::min(to, markers_.size());
    if (to <= published_)
        return;
    for (qsizetype i = published_; i < to; ++i)
        rows_.append(VoiceMomentsSection::row(analysis_, i, markers_[i]));
    // The views make their rows, pins and spans in here.
    beginInsertRows({}, int(published_), int(to - 1));
    // rowCount returns this value, so it has to grow between the begin and end calls.
    published_ = to;
    endInsertRows();
}

// The time is looked at between chunks, so a slow chunk runs to its end and can overrun the slice.
// What is left waits for the next timer shot.
void VoiceMomentsModel::publishBatch() {
    QElapsedTimer slice;
    slice.start();
    while (published_ < markers_.size() && !slice.hasExpired(sliceMilliseconds))
        publishUpTo(published_ + chunk);
    if (published_ < markers_.size())
        publish_.start();
}

void VoiceMomentsModel::publishAll() {
    publishUpTo(markers_.size());
    publish_.stop();
}

// isRunning notifies through statusChanged, which updateStatus emits only when the panel or the
// refresh changed. It is emitted here as well, so listeners may get it twice.
void VoiceMomentsModel::setRunning(bool running) {
    if (running == running_)
        return;
    running_ = running;
    updateStatus();
    Q_EMIT statusChanged();
}

void VoiceMomentsModel::refreshStatus() {
    updateStatus();
}

void VoiceMomentsModel::updateStatus() {
    const auto status = VoiceMomentsSection::status(analysis_.voice, running_, now());
    // The refresh keeps its phase while it stays needed: it started when the panel was built.
    const bool refreshes = !ready() && VoiceMomentsSection::refreshes(analysis_.voice, running_);
    // Compared before status_ and the timer are touched, as both still hold the old state.
    const bool changed = status != status_ || refreshes != refresh_.isActive();
    status_ = status;
    // Starting an active QTimer restarts its interval, so frequent document changes could keep
    // putting off the check.
    if (!refreshes)
        refresh_.stop();
    else if (!refresh_.isActive())
        refresh_.start();
    if (changed)
        Q_EMIT statusChanged();
}

QString VoiceMomentsModel::title() const {
    return ready() ? VoiceMomentsSection::readyTitle(momentCount_)
                   : VoiceMomentsSection::notReadyTitle();
}

QString VoiceMomentsModel::shownNote() const {
    if (momentCount_ <= markers_.size())
        return {};
    return tr("Showing the first %1 of %2 moments.").arg(markers_.size()).arg(momentCount_);
}

QVariantMap VoiceMomentsModel::statusValue() const {
    return {{u"title"_qs, status_.title},
            {u"detail"_qs, status_.detail},
            {u"spinner"_qs, status_.spinner},
            {u"offersRetry"_qs, status_.offersRetry}};
}

void VoiceMomentsModel::setStripWidth(double width) {
    if (width == stripWidth_)
        return;
    stripWidth_ = width;
    Q_EMIT ticksChanged();
}

// A width of 640.5 allows up to 640 ticks. A zero, negative, NaN or infinite width allows none, so
// the list is empty until a width is set.
QVariantList VoiceMomentsModel::ticks() const {
    const qsizetype points =
        stripWidth_ > 0 && std::isfinite(stripWidth_) ? qsizetype(stripWidth_) : 0;
    QVariantList out;
    for (double t : VoiceMomentsStrip::ticks(duration_, points)) {
        out.append(QVariantMap{{u"label"_qs, MeetingPageStyle::timeLabel(t)},
                               {u"fraction"_qs, t / duration_},
                               {u"first"_qs, t == 0}});
    }
    return out;
}

QString VoiceMomentsModel::endLabel() const {
    return MeetingPageStyle::timeLabel(duration_);
}

QString VoiceMomentsModel::themLegend() const {
    return VoiceMomentsStrip::themLegend(analysis_.voice.value_or(Voice()));
}

// Reads markers_ and not rows_, so a card can be built for a shown moment whose row is still
// waiting.
QVariantMap VoiceMomentsModel::card(int index) const {
    if (index < 0 || index >= markers_.size() || !analysis_.voice)
        return {};
    return VoiceMomentCard::toVariant(
        VoiceMomentCard::build(analysis_, *analysis_.voice, index, markers_[index]));
}

int VoiceMomentsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(published_);
}

// checkIndex rejects rows at or beyond rowCount, which keeps rows_[i] in bounds while batches are
// pending.
QVariant VoiceMomentsModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const qsizetype i = index.row();
    const VoiceMomentsSection::Row& r = rows_[i];
    switch (role) {
        case IndexRole:
            return int(i);
        case NameRole:
            return r.name;
        case AccentRole:
            return r.accent;
        case TintRole:
            return VoiceMomentStyle::tint(markers_[i].verdict);
        case SummaryRole:
            return r.summary;
        case PlaceRole:
            return r.place;
        case AtRole:
            return r.at;
        case EndRole:
            return r.end;
        case PinCenterRole:
            return pins_[i].center;
        case PinRowRole:
            return pins_[i].row;
        case SpanStartRole:
            return VoiceMomentsStrip::spanStart(markers_[i], duration_);
        case SpanWidthRole:
            return VoiceMomentsStrip::spanWidth(markers_[i], duration_);
        default:
            return {};
    }
}

QHash<int, QByteArray> VoiceMomentsModel::roleNames() const {
    return {{IndexRole, "momentIndex"},
            {NameRole, "name"},
            {AccentRole, "accent"},
            {TintRole, "tint"},
            {SummaryRole, "summary"},
            {PlaceRole, "place"},
            {AtRole, "at"},
            {EndRole, "end"},
            {PinCenterRole, "pinCenter"},
            {PinRowRole, "pinRow"},
            {SpanStartRole, "spanStart"},
            {SpanWidthRole, "spanWidth"}};
}

}  // namespace tessarine

#include "moc_VoiceMomentsModel.cpp"
