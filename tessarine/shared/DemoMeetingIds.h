#pragma once

#include <QUuid>

namespace tessarine {

// The ids of the two seeded demo meetings of this run: the one-on-one with the engineering-manager
// demo person and the team all-hands. Each is a fresh random id, made once on first use and the
// same for the rest of the run, so the demo people and the demo meetings of one run always meet.
// The demo content builds its meetings with these ids.
namespace DemoMeetingIds {
QUuid oneOnOne();
QUuid allHands();
}  // namespace DemoMeetingIds

}  // namespace tessarine
