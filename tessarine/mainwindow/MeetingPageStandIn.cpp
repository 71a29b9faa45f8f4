/*
 * Shows one meeting of the store as page properties. A new store, a new id and the store's
 * meetingsChanged all end in refresh(), which reads the meeting afresh, resets the timeline and
 * emits the single changed signal.
 */
#include "mainwindow/MeetingPageStandIn.h"

#include <QFileInfo>

#include "meetings/MeetingStore.h"
#include "meetings/MeetingValues.h"

namespace tessarine {

MeetingPageStandIn::MeetingPageStandIn(QObject* parent) : QObject(parent) {
    // Every published time is checked against the end of the moment being played.
    connect(&player_, &AudioPlayerViewModel::currentTimeChanged, this,
            [this] { playback_.stopIfPastEnd(player_.currentTime()); });
}

QObject* MeetingPageStandIn::storeObject() const { return store_; }

void MeetingPageStandIn::setStoreObject(QObject* object) {
    // An object that is not a MeetingStore counts as no store, and no meeting is then found.
    auto* store = qobject_cast<MeetingStore*>(object);
    if (store == store_) return;
    if (store_) disconnect(store_, nullptr, this, nullptr);
    store_ = store;
    if (store_) connect(store_, &MeetingStore::meetingsChanged, this, &MeetingPageStandIn::refresh);
    refresh();
}

void MeetingPageStandIn::setMeetingId(const QString& id) {
    if (meetingId_ == id) return;
    meetingId_ = id;
    refresh();
}

void MeetingPageStandIn::refresh() {
    const QUuid id = QUuid::fromString(meetingId_);
    const std::optional<Meeting> meeting = store_ && !id.isNull() ? store_->meeting(id) : std::nullopt;
    found_ = meeting.has_value();
    title_ = meeting ? meeting->title : QString();
    QUrl audio;
    if (meeting)
        if (const auto path = audioPath(*meeting); path && QFileInfo(*path).isFile()) audio = QUrl::fromLocalFile(*path);
    // The player is left alone while the recording stays the same, so a change elsewhere in the
    // list does not unload what is playing.
    if (audio != audioUrl_) {
        audioUrl_ = audio;
        if (audio.isEmpty()) player_.unload();
    }
    timeline_.setAnalysis(meeting && meeting->meetingAnalysis ? TimelineAnalysis::from(*meeting->meetingAnalysis)
                                                              : TimelineAnalysis{});
    Q_EMIT changed();
}

}  // namespace tessarine
