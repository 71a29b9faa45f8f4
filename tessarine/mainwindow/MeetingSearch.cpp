#include "mainwindow/MeetingSearch.h"

namespace tessarine {

namespace {

constexpr qsizetype kPiece = 4096;  // characters of a transcript lower-cased at a time

size_t slot(char16_t a, char16_t b) { return (size_t(a) * 31 + size_t(b) * 131071) % 8192; }

void addPairs(std::bitset<8192>& pairs, QStringView lowered) {
    for (qsizetype i = 0; i < lowered.size(); ++i) {
        pairs.set(slot(lowered[i].unicode(), 0));
        if (i + 1 < lowered.size()) pairs.set(slot(lowered[i].unicode(), lowered[i + 1].unicode()));
    }
}

}  // namespace

MeetingSearch::Entry MeetingSearch::prepare(const Meeting& meeting) {
    Entry e{meeting.id, meeting.title.toLower(), meeting.notes.toLower(), meeting.transcript, {}};
    addPairs(e.pairs, e.title);
    addPairs(e.pairs, e.notes);
    for (qsizetype at = 0; at < e.transcript.size(); at += kPiece) {
        // A pair that straddles two pieces is added by the longer reading of the first.
        qsizetype length = std::min(kPiece + 1, e.transcript.size() - at);
        if (at + length < e.transcript.size() && e.transcript.at(at + length - 1).isHighSurrogate())
            ++length;
        addPairs(e.pairs, QStringView(e.transcript).mid(at, length).toString().toLower());
    }
    return e;
}

void MeetingSearch::setEntries(QList<Entry> entries) {
    entries_ = std::move(entries);
    lastQuery_.reset();
    lastMatches_.clear();
}

bool MeetingSearch::mayContain(const Entry& e, const QString& q) {
    if (q.size() == 1) return e.pairs.test(slot(q[0].unicode(), 0));
    for (qsizetype i = 0; i + 1 < q.size(); ++i)
        if (!e.pairs.test(slot(q[i].unicode(), q[i + 1].unicode()))) return false;
    return true;
}

bool MeetingSearch::contains(const Entry& e, const QString& q) {
    if (e.title.contains(q) || e.notes.contains(q)) return true;
    // Lowering never makes a text shorter, so a hit spans at most q.size() characters of the
    // stored text: pieces that overlap by that much see every hit whole.
    const QStringView text(e.transcript);
    for (qsizetype at = 0; at < text.size(); at += kPiece) {
        qsizetype length = std::min(kPiece + q.size(), text.size() - at);
        if (at + length < text.size() && text.at(at + length - 1).isHighSurrogate()) ++length;
        if (text.mid(at, length).toString().toLower().contains(q)) return true;
    }
    return false;
}

QList<qsizetype> MeetingSearch::search(const QString& query) {
    QList<qsizetype> out;
    if (query.isEmpty()) {
        out.reserve(entries_.size());
        for (qsizetype i = 0; i < entries_.size(); ++i) out.append(i);
        return out;
    }
    const QString q = query.toLower();
    const bool narrowing = lastQuery_ && q.contains(*lastQuery_);
    const auto consider = [&](qsizetype i) {
        const Entry& e = entries_[i];
        if (mayContain(e, q) && contains(e, q)) out.append(i);
    };
    if (narrowing) {
        for (qsizetype i : std::as_const(lastMatches_)) consider(i);
    } else {
        for (qsizetype i = 0; i < entries_.size(); ++i) consider(i);
    }
    lastQuery_ = q;
    lastMatches_ = out;
    return out;
}

bool MeetingSearch::matches(const Meeting& meeting, const QString& query) {
    if (query.isEmpty()) return true;
    const QString q = query.toLower();
    return meeting.title.toLower().contains(q) || meeting.transcript.toLower().contains(q) ||
           meeting.notes.toLower().contains(q);
}

}  // namespace tessarine
