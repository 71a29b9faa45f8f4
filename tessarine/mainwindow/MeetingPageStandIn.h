#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include "meetingpage/AudioPlayerViewModel.h"
#include "meetingpage/ChapterTimelineModel.h"
#include "meetingpage/MeetingPagePlayback.h"

namespace tessarine {

class MeetingStore;

// What the stand-in for the meeting page shows until the meeting page arrives: the meeting's
// title, its recording in the page kit's player and its chapters on the timeline. It follows its
// id (the window keeps the page when only the id changes) and the store's list.
class MeetingPageStandIn : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* store READ storeObject WRITE setStoreObject NOTIFY changed)
    Q_PROPERTY(QString meetingId READ meetingId WRITE setMeetingId NOTIFY changed)
    Q_PROPERTY(bool found READ found NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QUrl audioUrl READ audioUrl NOTIFY changed)
    Q_PROPERTY(bool hasChapters READ hasChapters NOTIFY changed)
    Q_PROPERTY(tessarine::AudioPlayerViewModel* player READ player CONSTANT)
    Q_PROPERTY(tessarine::MeetingPagePlayback* playback READ playback CONSTANT)
    Q_PROPERTY(tessarine::ChapterTimelineModel* timeline READ timeline CONSTANT)

public:
    explicit MeetingPageStandIn(QObject* parent = nullptr);

    const QString& meetingId() const { return meetingId_; }
    void setMeetingId(const QString& id);
    bool found() const { return found_; }
    const QString& title() const { return title_; }
    const QUrl& audioUrl() const { return audioUrl_; }
    bool hasChapters() const { return !timeline_.analysis().chapters.isEmpty(); }
    AudioPlayerViewModel* player() { return &player_; }
    MeetingPagePlayback* playback() { return &playback_; }
    ChapterTimelineModel* timeline() { return &timeline_; }

Q_SIGNALS:
    void changed();

private:
    QObject* storeObject() const;
    void setStoreObject(QObject* object);
    void refresh();

    QPointer<MeetingStore> store_;
    QString meetingId_;
    bool found_ = false;
    QString title_;
    QUrl audioUrl_;
    AudioPlayerViewModel player_;
    MeetingPagePlayback playback_{&player_};
    ChapterTimelineModel timeline_;
};

}  // namespace tessarine
