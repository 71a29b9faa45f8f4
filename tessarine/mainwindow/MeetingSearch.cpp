/*
 * Answers a query with positions in the list given to setEntries(). prepare() turns a meeting into
 * an entry; search() drops the entries whose fingerprint lacks a byte pair of the query and reads
 * the rest with one Finder. The last query, its matches and their offsets are kept for the next
 * search, so searches on one object must not run at the same time.
 */
#include "mainwindow/MeetingSearch.h"

#include <algorithm>
#include <functional>
#include <string_view>

namespace tessarine {

namespace {

// A byte alone has b = -1. For "ab" (97, 98) the slot is (24929 + 99 * 8191) % 8192 = 254, for "a"
// alone 24929 % 8192 = 353. Different pairs can share a slot, which costs a needless read but
// never loses a match.
size_t slot(unsigned char a, int b) {
    return (size_t(a) * 257 + size_t(b + 1) * 8191) % 8192;
}

void addPairs(std::bitset<8192>& pairs, const QByteArray& text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.constData());
    for (qsizetype i = 0; i < text.size(); ++i) {
        pairs.set(slot(bytes[i], -1));
        if (i + 1 < text.size())
            pairs.set(slot(bytes[i], bytes[i + 1]));
    }
}

std::string_view view(const QByteArray& bytes) {
    return {bytes.constData(), size_t(bytes.size())};
}

// The first occurrence at or after `from`, or -1.
class Finder {
public:
    // Both members refer to the query's bytes, not a copy, so the query must outlive the Finder.
    explicit Finder(const QByteArray& query)
        : query_(view(query)), skip_(query_.begin(), query_.end()) {}
    qsizetype find(const QByteArray& text, qsizetype from = 0) const {
        const std::string_view t = view(text);
        if (from > qsizetype(t.size()))
            return -1;
        // Short texts and short queries: the library's own find is quicker than building shifts.
        if (query_.size() < 4 || t.size() - size_t(from) < 256) {
            const size_t at = t.find(query_, size_t(from));
            return at == std::string_view::npos ? -1 : qsizetype(at);
        }
        const auto it = std::search(t.begin() + from, t.end(), skip_);
        return it == t.end() ? -1 : qsizetype(it - t.begin());
    }

private:
    std::string_view query_;
    std::boyer_moore_horspool_searcher<std::string_view::const_iterator> skip_;
};

}  // namespace

MeetingSearch::Entry MeetingSearch::prepare(const Meeting& meeting) {
    Entry e{meeting.id,
            meeting.title.toLower().toUtf8(),
            meeting.notes.toLower().toUtf8(),
            meeting.transcript.toLower().toUtf8(),
            {}};
    // Added text by text, so no pair spans the end of one and the start of the next.
    addPairs(e.pairs, e.title);
    addPairs(e.pairs, e.notes);
    addPairs(e.pairs, e.transcript);
    return e;
}

void MeetingSearch::setEntries(QList<Entry> entries) {
    entries_ = std::move(entries);
    // The kept matches are positions in the old list.
    lastQuery_.reset();
    lastMatches_.clear();
    lastOffsets_.clear();
}

bool MeetingSearch::mayContain(const Entry& e, const QByteArray& q) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(q.constData());
    if (q.size() == 1)
        return e.pairs.test(slot(bytes[0], -1));
    for (qsizetype i = 0; i + 1 < q.size(); ++i)
        if (!e.pairs.test(slot(bytes[i], bytes[i + 1])))
            return false;
    return true;
}

QList<qsizetype> MeetingSearch::search(const QString& query) {
    QList<qsizetype> out;
    if (query.isEmpty()) {
        out.reserve(entries_.size());
        for (qsizetype i = 0; i < entries_.size(); ++i)
            out.append(i);
        // With no last query the next search goes over the whole list, whatever lastMatches_ still
        // holds.
        lastQuery_.reset();
        return out;
    }
    const QByteArray q = query.toLower().toUtf8();
    const Finder finder(q);
    QList<qsizetype> offsets;
    // `from`: where in the transcript the query can first occur.
    const auto consider = [&](qsizetype i, qsizetype from) {
        const Entry& e = entries_[i];
        if (!mayContain(e, q))
            return;
        if (finder.find(e.title) >= 0 || finder.find(e.notes) >= 0) {
            out.append(i);
            offsets.append(-1);
        } else if (const qsizetype at = finder.find(e.transcript, from); at >= 0) {
            out.append(i);
            offsets.append(at);
        }
    };
    if (lastQuery_ && q.contains(*lastQuery_)) {
        // Only the last matches can match; typed on at the end, an occurrence of the longer query
        // is an occurrence of the shorter one, so no earlier than its first.
        const bool typedOn = q.startsWith(*lastQuery_);
        for (qsizetype k = 0; k < lastMatches_.size(); ++k)
            consider(lastMatches_[k], typedOn ? std::max<qsizetype>(lastOffsets_[k], 0) : 0);
    } else {
        for (qsizetype i = 0; i < entries_.size(); ++i)
            consider(i, 0);
    }
    lastQuery_ = q;
    lastMatches_ = out;
    lastOffsets_ = offsets;
    return out;
}

bool MeetingSearch::matches(const Meeting& meeting, const QString& query) {
    if (query.isEmpty())
        return true;
    const QString q = query.toLower();
    return meeting.title.toLower().contains(q) || meeting.transcript.toLower().contains(q) ||
           meeting.notes.toLower().contains(q);
}

}  // namespace tessarine
