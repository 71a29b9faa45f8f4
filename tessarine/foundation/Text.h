#pragma once

#include <QString>
#include <QStringView>

namespace tessarine {

// Spaces and tabs removed from both ends, unlike QString::trimmed(): a line break is kept.
QString trimBlanks(const QString& text);

// A one-line text from outside (a title): every run of control characters (NUL, line breaks,
// tabs, escapes) becomes one space, so that nothing after one is hidden; all else is kept.
QString singleLine(const QString& text);

// The first `count` user-perceived characters (extended grapheme clusters) of `text`, or all of
// it when it is not longer; a cut never splits a character.
QString firstGraphemes(const QString& text, qsizetype count);

// How many user-perceived characters (extended grapheme clusters) `text` holds.
qsizetype graphemeCount(const QString& text);
// The same, counted no further than `limit`: enough to tell whether a long text reaches it.
qsizetype graphemeCount(const QString& text, qsizetype limit);

// How many runs of anything but white space and line breaks `text` holds.
qsizetype wordCount(QStringView text);

// "m:ss" of whole seconds cut toward zero, with no hour part (3725 s read 62:05, 1e8 s
// 1666666:40). A negative, NaN, infinite or beyond-64-bit time reads 0:00: a time that cannot be
// counted is shown as the start, never as "-1:-5".
QString minutesSeconds(double seconds);

}  // namespace tessarine
