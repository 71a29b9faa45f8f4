#pragma once

// A generated archive the size of a heavy user's, shared by the benchmarks that read the local
// meetings: 2,000 meetings, each an hour of conversation (600 segments of some fifteen words) with
// an insights document, written in the repository's own file form. Generated once into the
// temporary folder and kept between runs.

#include <QGuiApplication>
#include <QRandomGenerator>
#include <QString>

#include "shared/Meeting.h"

namespace benchdata {

constexpr int kMeetings = 2000;
constexpr int kSegmentsPerMeeting = 600;

QString sentence(QRandomGenerator& rng, int words);
// The same words as one sentence, capitalised and ended, always the same for the same `seed`.
QString sentence(int seed, int words);
tessarine::Meeting generatedMeeting(QRandomGenerator& rng, int index);

// Points the data root at the archive, writing it first when it is not complete.
class Archive {
public:
    static Archive& shared();
    qint64 bytes() const { return bytes_; }
    // Marks every meeting file as changed (content and modification times stay): the next
    // listing decodes them all again, as the first one after a launch does.
    void touchAll() const;

private:
    Archive();
    qint64 bytes_ = 0;
};

// The one application of a benchmark that draws its pages: offscreen, the software renderer (unless
// the environment names others) and the worker pool held to two threads, as on a two-core machine.
QGuiApplication& offscreenApplication(const char* name);

// CPU time of the whole process (every thread), in milliseconds: with other work on the machine,
// wall time says little, and CPU time over the cores available bounds it.
double processCpuMs();

}  // namespace benchdata
