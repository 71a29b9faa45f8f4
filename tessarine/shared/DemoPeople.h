#pragma once

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include "shared/Person.h"

namespace tessarine {

// Three example persons shown while the user's people table gives none, each linked to one of
// the demo meetings of the same run. Built once on first use; later uses give the same values,
// with every date counted back from that first use.
namespace DemoPeople {

// The engineering manager, the product manager and the staff engineer, in that order.
const QList<DetectedPerson>& all();
const DetectedPerson& engineeringManager();
const DetectedPerson& productManager();
const DetectedPerson& staffEngineer();
// The ids of `all()`, built once.
const QSet<QString>& ids();

// When the demo notes were last "analysed": two days before the first use.
const QDateTime& analyzedAt();
QUuid oneOnOneMeetingID();
QUuid allHandsMeetingID();

}  // namespace DemoPeople

}  // namespace tessarine
