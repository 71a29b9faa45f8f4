#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

namespace tessarine {

// The verdicts the chapter-analysis document gives a chapter and a voice moment, in the
// document's order ("went_well", "could_improve", "quiet", "unknown"; "for", "undercut",
// "against").
namespace Verdicts {
Q_NAMESPACE
QML_NAMED_ELEMENT(Verdict)
enum class Chapter { WentWell, CouldImprove, Quiet, Unknown };
Q_ENUM_NS(Chapter)
enum class Moment { For, Undercut, Against };
Q_ENUM_NS(Moment)
}  // namespace Verdicts

using ChapterVerdict = Verdicts::Chapter;
using MomentVerdict = Verdicts::Moment;

}  // namespace tessarine
