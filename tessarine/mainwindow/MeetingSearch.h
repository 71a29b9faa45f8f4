#pragma once

#include <QList>
#include <QString>
#include <QUuid>

#include <bitset>
#include <memory>
#include <optional>

#include "meetings/Meeting.h"

namespace tessarine {

// The meetings list's search: a meeting matches when its title, transcript or notes, lower-cased,
// contains the query lower-cased (blanks and all). The answer is exactly that rule; what makes it
// fast enough to run at every keystroke over thousands of hour-long transcripts is a small
// fingerprint per meeting (the letter pairs of its lower-cased texts), which rules out most
// meetings without reading them, and a reading of the rest that stops at the first hit.
class MeetingSearch {
public:
    // What a meeting contributes to the search, prepared once per meeting.
    struct Entry {
        QUuid id;
        QString title, notes;        // lower-cased
        QString transcript;          // as stored; lower-cased piece by piece while searching
        std::bitset<8192> pairs;     // hashed letters and letter pairs of the lower-cased texts
    };

    static Entry prepare(const Meeting& meeting);

    // Replaces the meetings searched (in list order).
    void setEntries(QList<Entry> entries);
    qsizetype size() const { return entries_.size(); }

    // The positions (in list order) of the meetings that match; every position for an empty
    // query. A query that extends the previous one searches only the previous matches.
    QList<qsizetype> search(const QString& query);

    // The rule itself, for one meeting, without any shortcut.
    static bool matches(const Meeting& meeting, const QString& query);

private:
    static bool mayContain(const Entry& e, const QString& loweredQuery);
    static bool contains(const Entry& e, const QString& loweredQuery);

    QList<Entry> entries_;
    std::optional<QString> lastQuery_;  // lower-cased
    QList<qsizetype> lastMatches_;
};

}  // namespace tessarine
