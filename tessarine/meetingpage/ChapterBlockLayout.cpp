/*
 * Turns a meeting's chapters into placed, labelled blocks for a timeline of a given width.
 * Chapters are first copied into a simpler analysis, then sorted by start and sized by their share
 * of the effective duration. Narrow marked blocks next borrow width from unmarked neighbours, and
 * only then are labels chosen, since a label depends on its block's final width. Labels are
 * measured with the brand font, so the result follows real glyph widths. Separate helpers give the
 * ruler's tick times and the words for hover and accessibility.
 */
#include "meetingpage/ChapterBlockLayout.h"

#include "shared/MeetingAnalysis.h"

#include <QCoreApplication>
#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

#include "design/BrandFonts.h"
#include "meetingpage/MeetingPageStyle.h"

namespace tessarine {

// A verdict of went well or could improve outranks a reflect point: a chapter with both is
// Coached. Quiet and Unknown chapters are Reflect with such a point and Context without.
ChapterKind kindOf(const TimelineChapter& chapter) {
    if (chapter.verdict == ChapterVerdict::WentWell ||
        chapter.verdict == ChapterVerdict::CouldImprove)
        return ChapterKind::Coached;
    return chapter.hasReflectPoint ? ChapterKind::Reflect : ChapterKind::Context;
}

TimelineAnalysis TimelineAnalysis::from(const MeetingAnalysis& document) {
    TimelineAnalysis out{document.duration, {}};
    out.chapters.reserve(document.chapters.size());
    for (const MeetingAnalysis::Chapter& c : document.chapters) {
        // The switch has no default, so a compiler can warn when a verdict is added. A value
        // matching no case ends as Unknown.
        const auto verdict = [&] {
            switch (c.verdict) {
                case MeetingAnalysis::Verdict::WentWell:
                    return ChapterVerdict::WentWell;
                case MeetingAnalysis::Verdict::CouldImprove:
                    return ChapterVerdict::CouldImprove;
                case MeetingAnalysis::Verdict::Quiet:
                    return ChapterVerdict::Quiet;
                case MeetingAnalysis::Verdict::Unknown:
                    break;
            }
            return ChapterVerdict::Unknown;
        }();
        out.chapters.append({c.n, c.title.toString(),
                             c.label ? std::optional<QString>(c.label->toString()) : std::nullopt,
                             c.start, c.end, verdict, c.hasReflectPoint()});
    }
    return out;
}

// Starting at 1 keeps the result positive, so the layout can divide by it even with no chapters or
// a zero duration. A chapter running past the stated duration stretches the scale: duration 600
// with a last end of 630 gives 630. Values that are not finite are ignored.
double TimelineAnalysis::effectiveDuration() const {
    double total = 1;
    if (std::isfinite(duration))
        total = std::max(total, duration);
    for (const TimelineChapter& c : chapters)
        if (std::isfinite(c.end))
            total = std::max(total, c.end);
    return total;
}

namespace ChapterBlockLayout {

namespace {

using design::FontWeight::bold;
using design::FontWeight::medium;
using design::FontWeight::semibold;

QStringList words(const QString& text) {
    return text.split(u' ', Qt::SkipEmptyParts);
}

// Times that are not numbers would make the order and the positions undefined: a start that is
// not finite counts as 0, an end that is not finite as the start.
double startOf(const TimelineChapter& c) {
    return std::isfinite(c.start) ? c.start : 0;
}
double endOf(const TimelineChapter& c) {
    return std::isfinite(c.end) ? c.end : startOf(c);
}

int labelWeight(ChapterKind kind) {
    switch (kind) {
        case ChapterKind::Coached:
            return bold;
        case ChapterKind::Reflect:
            return semibold;
        case ChapterKind::Context:
            break;
    }
    return medium;
}

// Brings marked blocks up to `markedMinimum` where the neighbours can spare it. Width only moves
// across a shared edge, so the sum stays the same, and a giver is never taken below
// `contextFloor`. A block 10 short whose previous neighbour can spare 6 moves its left edge back
// by 6, then asks the next one for 4. If both run out, it stays narrower than the minimum. Going
// left to right, a context block between two marked ones serves the left one first.
void widenMarked(QList<Block>& blocks) {
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        Block& b = blocks[i];
        if (!isMarked(b.chapter) || b.width >= markedMinimum)
            continue;
        double need = markedMinimum - b.width;
        if (i > 0 && !isMarked(blocks[i - 1].chapter)) {
            Block& previous = blocks[i - 1];
            // A neighbour already below the floor would give a negative amount; the clamp makes
            // that 0.
            const double give = std::min(std::max(previous.width - contextFloor, 0.0), need);
            if (give > 0) {
                previous.width -= give;
                b.left -= give;
                b.width += give;
                need -= give;
            }
        }
        if (need > 0 && i + 1 < blocks.size() && !isMarked(blocks[i + 1].chapter)) {
            Block& next = blocks[i + 1];
            if (next.width - contextFloor >= 0) {
                const double give = std::min(next.width - contextFloor, need);
                if (give > 0) {
                    next.width -= give;
                    next.left += give;
                    b.width += give;
                }
            }
        }
    }
}

// Removes a whole run, so "Budget.," becomes "Budget". Text made only of these marks becomes
// empty.
QString withoutTrailingPunctuation(QString text) {
    while (!text.isEmpty() && QStringView(u",.;:").contains(text.back()))
        text.chop(1);
    return text;
}

// Tries the full label, then its first two words. After that a Context block goes without a label,
// while other kinds drop the chevron and try a cut first word, then the chapter number, then
// nothing.
void fitLabel(Block& b) {
    const ChapterKind kind = kindOf(b.chapter);
    const QString full = shortLabel(b.chapter);
    const QString two = words(full).mid(0, 2).join(u' ');
    const double inner = std::max(b.width - 5, 8.0);
    // A block 100 wide has 95 inside, leaving 71 for a Context label and 41 for the other kinds.
    // In narrow blocks this goes negative, which `fits` rejects; only the stored `labelWidth` is
    // clamped to 0.
    double available = inner - (kind == ChapterKind::Context ? 24 : 54);
    const int weight = labelWeight(kind);
    b.labelWidth = std::max(available, 0.0);
    if (fits(full, available, weight)) {
        b.label = full;
        return;
    }
    if (fits(two, available, weight)) {
        b.label = two;
        return;
    }
    b.showsChevron = false;
    if (kind == ChapterKind::Context) {
        b.label.clear();
        return;
    }
    // Without the chevron the text gets 17 more, so the 41 above becomes 58.
    available += 17;
    b.labelWidth = std::max(available, 0.0);
    if (const auto cut = truncatedFirstWord(full, available, weight)) {
        b.label = *cut;
        return;
    }
    // `n` counts from 0, so the first chapter shows 1.
    const QString number = QString::number(b.chapter.n + 1);
    b.label = fits(number, available, weight) ? number : QString();
}

}  // namespace

QFont measuringFont(double size, int weight) {
    return design::BrandFonts::brandSans(size, weight);
}

double textWidth(const QString& text, double size, int weight) {
    return QFontMetricsF(measuringFont(size, weight)).horizontalAdvance(text);
}

bool fits(const QString& text, double width, int weight) {
    // Written as a negation so that a NaN width is rejected too.
    if (!(width > 0) || text.isEmpty())
        return false;
    const QFontMetricsF metrics(measuringFont(labelSize, weight));
    // Word wrap does not break inside a word, so each word must fit the line alone. The height
    // check below would miss one that is too wide.
    for (const QString& word : words(text))
        if (metrics.horizontalAdvance(word) > width + 0.5)
            return false;
    // The rectangle is far taller than any label, so the box reports the full wrapped height to
    // compare with the limit.
    const QRectF box = metrics.boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap, text);
    return box.height() <= maximumLabelHeight;
}

std::optional<QString> truncatedFirstWord(const QString& text, double width, int weight) {
    const QStringList all = words(text);
    if (all.isEmpty() || all.first().isEmpty())
        return std::nullopt;
    const QString& word = all.first();
    if (fits(word, width, weight))
        return word;
    // Whole characters (code points), so a cut never splits a surrogate pair.
    const QList<uint> characters = word.toUcs4();
    // At least five characters must remain before the ellipsis, and at least one must go, so
    // shorter words are not cut. "Planning" is tried as "Plannin…", "Planni…" and "Plann…",
    // longest first.
    if (characters.size() < 6)
        return std::nullopt;
    for (qsizetype n = characters.size() - 1; n >= 5; --n) {
        const QString candidate =
            QString::fromUcs4(reinterpret_cast<const char32_t*>(characters.constData()), n) +
            QChar(0x2026);
        if (fits(candidate, width, weight))
            return candidate;
    }
    return std::nullopt;
}

// An absent or empty label falls back to the title's first three words: "Budget, scope, risks,
// next" gives "Budget, scope, risks".
QString shortLabel(const TimelineChapter& chapter) {
    return withoutTrailingPunctuation(chapter.label && !chapter.label->isEmpty()
                                          ? *chapter.label
                                          : words(chapter.title).mid(0, 3).join(u' '));
}

QList<Block> layoutBlocks(const TimelineAnalysis& analysis, double width) {
    QList<Block> blocks;
    blocks.reserve(analysis.chapters.size());
    // Each block keeps its chapter's index in the analysis, because the sort below changes the
    // order.
    for (qsizetype i = 0; i < analysis.chapters.size(); ++i)
        blocks.append(Block{analysis.chapters[i], i, 0, 0, QString(), true});
    // Stable, so chapters with the same start keep their order from the analysis.
    std::stable_sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) {
        return startOf(a.chapter) < startOf(b.chapter);
    });
    const double total = analysis.effectiveDuration();
    for (Block& b : blocks) {
        const double start = startOf(b.chapter), end = endOf(b.chapter);
        b.left = start / total * width;
        // With a total of 600 and a width of 300, a chapter from 60 to 120 gets left 30 and width
        // 30. The minimum share also covers an end equal to or before the start, which would give
        // a zero or negative width.
        b.width = std::max((end - start) / total, minimumShare) * width;
    }
    widenMarked(blocks);
    for (Block& b : blocks)
        fitLabel(b);
    return blocks;
}

QList<double> rulerTicks(double total) {
    QList<double> ticks;
    // An infinite total would keep the loop below from ending.
    if (!std::isfinite(total))
        return ticks;
    const double step = total > 3600 ? 600 : total > 1500 ? 300 : 60;
    // A tick needs more than 0.6 of a step after it, which keeps the last one clear of the end. A
    // total of 200 has step 60 and gives 0, 60 and 120; 180 is dropped because only 20 remain. A
    // total of 36 or less gives no ticks.
    for (int k = 0; total > (k + 0.6) * step; ++k)
        ticks.append(k * step);
    return ticks;
}

QString verdictWord(const TimelineChapter& chapter) {
    const auto tr = [](const char* text) {
        return QCoreApplication::translate("ChapterTimeline", text);
    };
    switch (kindOf(chapter)) {
        case ChapterKind::Coached:
            // Coached covers just two verdicts, so whatever is not WentWell here is CouldImprove.
            return chapter.verdict == ChapterVerdict::WentWell ? tr("went well")
                                                               : tr("could improve");
        case ChapterKind::Reflect:
            return tr("to think about");
        case ChapterKind::Context:
            break;
    }
    return tr("context");
}

// Chapter `n` 2 titled "Budget" that went well reads "Chapter 3, Budget, went well" when
// untranslated.
QString accessibilityLabel(const TimelineChapter& chapter) {
    const QString title = chapter.title.isEmpty() ? shortLabel(chapter) : chapter.title;
    return QCoreApplication::translate("ChapterTimeline", "Chapter ") +
           QString::number(chapter.n + 1) + QStringLiteral(", ") + title + QStringLiteral(", ") +
           verdictWord(chapter);
}

QString timeRange(const TimelineChapter& chapter) {
    return MeetingPageStyle::timeLabel(chapter.start) + QChar(0x2013) +
           MeetingPageStyle::timeLabel(chapter.end);
}

double hoverPillWidth(const TimelineChapter& chapter, double columnWidth) {
    // The verdict is measured in upper case, since capitals are usually wider.
    const double content = textWidth(verdictWord(chapter).toUpper(), 10.5, bold) * 1.06 +
                           textWidth(timeRange(chapter), 12, bold) +
                           textWidth(chapter.title, 12, medium) + 16 + 20;
    // The cap wins over the content: a 200 wide column allows at most 192, however long the title.
    return std::min(std::ceil(content), columnWidth - 8);
}

}  // namespace ChapterBlockLayout

}  // namespace tessarine
