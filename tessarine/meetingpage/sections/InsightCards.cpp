/*
 * Turns parts of a coaching document into maps of plain values for QML cards. Each builder copies
 * one analysis under fixed keys and keeps no state, so calls need no order. Rows tied to a time
 * start from moment(), which pairs the seconds with their label, and then gain their own keys. The
 * key strings are the contract with the views: a key renamed here must be renamed there too.
 */
#include "meetingpage/sections/InsightCards.h"

#include <QObject>

#include <cmath>

#include "design/Palette.h"
#include "foundation/Text.h"
#include "meetingpage/sections/InsightBlocks.h"

namespace tessarine::InsightCards {
namespace {

using design::Palette;

QString quoted(const QString& text) {
    return u"\u201C"_qs + text + u"\u201D"_qs;
}

QVariantMap moment(double timestamp) {
    return {{u"timestamp"_qs, timestamp}, {u"timeLabel"_qs, minutesSeconds(timestamp)}};
}

QColor accent(RecommendationStyle style) {
    switch (style) {
        case RecommendationStyle::Positive:
            return Palette::success();
        case RecommendationStyle::Growth:
            return Palette::link();
        case RecommendationStyle::Warning:
            return Palette::warning();
        case RecommendationStyle::Neutral:
            // Neutral leaves the switch and shares the last return, which also gives a colour to a
            // value outside the enumerators.
            break;
    }
    return Palette::neutral();
}

}  // namespace

QVariantMap fillerWords(const FillerWordsAnalysis& analysis) {
    QVariantList times;
    QVariantList instances;
    times.reserve(analysis.instances.size());
    instances.reserve(analysis.instances.size());
    // Both lists grow in the same pass, so times[n] is the time of instances[n].
    for (const FillerWordInstance& i : analysis.instances) {
        times << i.timestamp;
        QVariantMap row = moment(i.timestamp);
        row.insert(u"id"_qs, i.id);
        row.insert(u"word"_qs, i.word);
        row.insert(u"context"_qs, i.surroundingText);
        instances << row;
    }
    // A NaN or infinite rate has no figure to show; it reads as none.
    const double perMinute = std::isfinite(analysis.countPerMinute) ? analysis.countPerMinute : 0.0;
    // The figures leave as text: 7 fillers at 2.34 a minute give "7" and "2.3", and a rate that is
    // not finite gives "0.0".
    return {{u"total"_qs, QString::number(analysis.totalCount)},
            {u"perMinute"_qs, QString::asprintf("%.1f", perMinute)},
            {u"note"_qs, analysis.comparisonNote},
            {u"times"_qs, times},
            {u"instances"_qs, instances}};
}

QVariantMap recommendation(const Recommendation& r) {
    // Without a time the card still carries 0 and its label; hasMoment is what tells it from a
    // card about the meeting's start.
    QVariantMap card = moment(r.timestamp.value_or(0));
    card.insert(u"id"_qs, r.id);
    card.insert(u"title"_qs, r.title);
    card.insert(u"body"_qs, r.body);
    card.insert(u"accent"_qs, accent(r.style));
    card.insert(u"actionLabel"_qs, r.actionLabel.value_or(QString()));
    card.insert(u"hasMoment"_qs,
                r.timestamp.has_value() && r.actionType == RecommendationActionType::Play);
    return card;
}

QVariantMap agendaSetting(const AgendaSettingAnalysis& analysis) {
    // Stays an invalid QVariant without a moment, which is how the view tells "none" from a moment
    // with empty texts.
    QVariant value;
    if (const auto& m = analysis.agendaMoment) {
        QVariantMap row = moment(m->timestamp);
        QString clarity = toString(m->clarity);
        // The check must come first, since an empty string has no character at index 0.
        if (!clarity.isEmpty())
            clarity[0] = clarity[0].toUpper();
        row.insert(u"clarity"_qs, clarity);
        row.insert(u"quote"_qs, quoted(m->text));
        value = row;
    }
    return {{u"moment"_qs, value}, {u"suggestion"_qs, analysis.suggestion}};
}

QVariantMap meetingClose(const MeetingCloseAnalysis& analysis) {
    const auto flag = [](const QString& label, bool done) {
        return QVariantMap{{u"label"_qs, label}, {u"done"_qs, done}};
    };
    QVariant close;
    if (const auto& m = analysis.closeMoment) {
        QVariantMap row = moment(m->timestamp);
        row.insert(u"quote"_qs, quoted(m->text));
        close = row;
    }
    QVariantList items;
    for (const ActionItem& item : analysis.actionItems) {
        QVariantMap row = moment(item.timestamp);
        row.insert(u"id"_qs, item.id);
        row.insert(u"text"_qs, u"\u2022 "_qs + item.text);
        items << row;
    }
    // The flags keep this order and are present whether done or not. They come from the document's
    // booleans, not from the number of action items.
    return {{u"flags"_qs, QVariantList{flag(QObject::tr("Summary"), analysis.hadSummary),
                                       flag(QObject::tr("Action Items"), analysis.hadActionItems),
                                       flag(QObject::tr("Next Steps"), analysis.hadNextSteps)}},
            {u"closeMoment"_qs, close},
            {u"actionItems"_qs, items},
            {u"suggestion"_qs, analysis.suggestion}};
}

}  // namespace tessarine::InsightCards
