#pragma once

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QUuid>

#include "jobs/Job.h"

namespace tessarine {

// The two analysed jobs shown while the jobs table has no rows. They live only in memory: the
// jobs store never writes, analyses or polls them. Their dates hang off an install date kept in
// the user defaults, so they read the same on every launch.
namespace DemoJobs {

inline const QString installDateKey = QStringLiteral("DemoJobs.installDate");

QUuid demoUserId();
// The stored install date; the current time (then stored) when none is stored or the stored
// value is no date. Settled once per process.
QDateTime installDate();
// The two jobs, built once per process.
const QList<Job>& jobs();
const QSet<QUuid>& ids();

// The jobs built on a given install date (what `jobs` builds on `installDate`).
QList<Job> buildJobs(const QDateTime& installDate);

}  // namespace DemoJobs

}  // namespace tessarine
