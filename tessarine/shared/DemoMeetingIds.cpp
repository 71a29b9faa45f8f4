/*
 * Keeps each meeting id in a function-local static, so simultaneous first calls still agree.
 */
#include "shared/DemoMeetingIds.h"

namespace tessarine::DemoMeetingIds {

QUuid oneOnOne() {
    static const QUuid id = QUuid::createUuid();
    return id;
}

QUuid allHands() {
    static const QUuid id = QUuid::createUuid();
    return id;
}

}  // namespace tessarine::DemoMeetingIds
