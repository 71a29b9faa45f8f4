#pragma once

#include <QPointer>

#include "shared/MeetingListing.h"

namespace tessarine {

class MeetingStore;

// The meeting store's list as the screens that only read it see it.
class MeetingListingOnStore : public MeetingListing {
    Q_OBJECT

public:
    explicit MeetingListingOnStore(MeetingStore& store, QObject* parent = nullptr);

    QList<Meeting> meetings() const override;

private:
    QPointer<MeetingStore> store_;
};

}  // namespace tessarine
