#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <bitset>
#include <optional>

#include "shared/Meeting.h"

namespace tessarine {

// The meetings list's search: a meeting matches when its title, transcript or notes, lower-cased,
// contains the query lower-cased (blanks and all). The answer is exactly that rule; what makes it
// fast enough for every keystroke over thousands of hour-long transcripts is that each meeting's
// texts are kept lower-cased once (as UTF-8, where a byte search is a character search), a small
// fingerprint of their byte pairs rules most meetings out without reading them, the reading skips
// ahead (Boyer-Moore-Horspool), and a query typed on from the previous one goes on from where
// that one was found.
class MeetingSearch {
public:
    // What one meeting contributes to the search, prepared once per meeting.
    struct Entry {
        QUuid id;
        QByteArray title, notes, transcript;  // lower-cased, UTF-8
        std::bitset<8192> pairs;              // hashed bytes and byte pairs of the three
    };

    static Entry prepare(const Meeting& meeting);

    // Replaces the meetings searched (in list order).
    void setEntries(QList<Entry> entries);
    qsizetype size() const { return entries_.size(); }

    // The positions (in list order) of the meetings that match; every position for an empty
    // query.
    QList<qsizetype> search(const QString& query);

    // The rule itself, for one meeting, without any shortcut.
    static bool matches(const Meeting& meeting, const QString& query);

private:
    static bool mayContain(const Entry& e, const QByteArray& query);

    QList<Entry> entries_;
    std::optional<QByteArray> lastQuery_;  // lower-cased, UTF-8
    QList<qsizetype> lastMatches_;
    // Where in its transcript each of the last matches was first found; -1 for the title or notes.
    QList<qsizetype> lastOffsets_;
};

}  // namespace tessarine
