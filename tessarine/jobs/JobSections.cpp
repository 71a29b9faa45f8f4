/*
 * Works out what the job page shows from a job and the counts handed in, keeping no state between
 * calls. blockDescriptors chooses the blocks and their order, and blockLook matches the same id
 * strings to give each block its header, so the two must agree on them. A selected fit item's id
 * narrows the questions through filteredQuestions. questionGroups collects questions by roleTitle,
 * sorts the groups by roleRank and sorts within a group by questionSortKey. The remaining
 * functions supply texts and links for source, meeting and question rows.
 */
#include "jobs/JobSections.h"

#include <QMap>

#include "foundation/DateText.h"

namespace tessarine::jobsections {

QList<BlockDescriptor> blockDescriptors(const Job& job, int scenarioCount, int meetingCount) {
    QList<BlockDescriptor> out;
    // The order is the list's size at the moment of appending, so a skipped block leaves no gap:
    // for a job with just the two fixed blocks, "roleBrief" gets 0 and "notes" gets 1.
    auto append = [&](const char* id, const char* label) {
        out.append({QLatin1String(id), QLatin1String(id), QLatin1String(label), int(out.size())});
    };
    const JobAnalysis& a = job.analysis;
    append("roleBrief", "Role Brief");
    if (!a.questions.isEmpty())
        append("interviewQuestions", "Interview Questions");
    if (scenarioCount > 0)
        append("roleplay", "Practice");
    if (!a.strengths.isEmpty() || !a.watchouts.isEmpty())
        append("fitMap", "Fit Map");
    append("notes", "Notes");
    // A recorded research status is enough to show this block without sources; sourcesEmptyText
    // then has the sentence for its body.
    if (!a.sources.isEmpty() || a.webResearchStatus)
        append("sources", "Sources");
    // A job text of nothing but white space counts as none.
    if (!job.jdText.trimmed().isEmpty())
        append("jobDescription", "Job Description");
    if (meetingCount > 0)
        append("meetings", "Linked Meetings");
    return out;
}

// The ids are the literals used in blockDescriptors. A block added there needs a branch here as
// well, or it is drawn without symbol, pill or padding.
BlockLook blockLook(const QString& blockId, const Job& job, int scenarioCount, int meetingCount) {
    const JobAnalysis& a = job.analysis;
    const QString tone = QStringLiteral("default");
    if (blockId == u"roleBrief")
        return {QStringLiteral("doc.text"), {}, tone, true};
    if (blockId == u"interviewQuestions")
        return {QStringLiteral("questionmark.bubble"), QString::number(a.questions.size()), tone,
                false};
    if (blockId == u"roleplay")
        return {QStringLiteral("dumbbell"), QString::number(scenarioCount),
                QStringLiteral("positive"), false};
    // Strengths first, then watch-outs: three strengths and one watch-out read "3 / 1".
    if (blockId == u"fitMap")
        return {QStringLiteral("scope"),
                QString::number(a.strengths.size()) + QStringLiteral(" / ") +
                    QString::number(a.watchouts.size()),
                tone, true};
    // The pill follows the stored notes, never the draft being typed.
    if (blockId == u"notes")
        return {QStringLiteral("note.text"),
                job.notes.isEmpty() ? QString() : QStringLiteral("Saved"),
                QStringLiteral("positive"), true};
    if (blockId == u"sources")
        return {QStringLiteral("link"), {}, tone, false};
    if (blockId == u"jobDescription")
        return {QStringLiteral("doc.plaintext"), QStringLiteral("Original"),
                QStringLiteral("muted"), true};
    if (blockId == u"meetings")
        return {QStringLiteral("calendar"), QString::number(meetingCount), tone, false};
    return {};
}

// All strengths come before all watch-outs, each in the order the analysis stores them.
QList<FitItem> fitItems(const JobAnalysis& analysis) {
    QList<FitItem> out;
    for (const JobStrength& s : analysis.strengths)
        out.append({FitItem::Kind::strength, s.id, s.label, s.reasoning, s.questionIds});
    for (const JobWatchout& w : analysis.watchouts)
        out.append({FitItem::Kind::watchout, w.id, w.label, w.reasoning, w.questionIds});
    return out;
}

QList<JobQuestion> filteredQuestions(const JobAnalysis& analysis,
                                     const std::optional<QString>& selectedFitId) {
    if (!selectedFitId)
        return analysis.questions;
    QList<JobQuestion> out;
    // Both lists are searched because the id alone does not tell a strength from a watch-out. A
    // question naming it in both is still taken once, and an id that no question names gives an
    // empty list.
    for (const JobQuestion& q : analysis.questions)
        if (q.tests.strengths.contains(*selectedFitId) ||
            q.tests.watchouts.contains(*selectedFitId))
            out.append(q);
    return out;
}

QString fitItemLabel(const JobAnalysis& analysis, const QString& fitId) {
    for (const JobStrength& s : analysis.strengths)
        if (s.id == fitId)
            return s.label;
    for (const JobWatchout& w : analysis.watchouts)
        if (w.id == fitId)
            return w.label;
    return fitId;
}

// "senior_DATA lead" splits into "senior" and "DATA lead" and becomes "Senior Data Lead". Doubled
// or outer underscores leave no extra spaces, and a text of underscores alone gives an empty
// string.
QString humanizedRole(const QString& role) {
    QStringList words;
    for (const QString& piece : role.split(u'_', Qt::SkipEmptyParts)) {
        // Each word of the piece capitalised, the rest lower case.
        QString out = piece.toLower();
        bool start = true;
        // The first character after a space uses up the capital even when it is no letter, so
        // "(lead" stays as it is.
        for (QChar& c : out) {
            if (c.isSpace()) {
                start = true;
            } else if (start) {
                c = c.toUpper();
                start = false;
            }
        }
        words.append(out);
    }
    return words.join(u' ');
}

// The two short forms are matched after trimming and without regard to case, so " HM" is "Hiring
// Manager" too. Other texts go on in their own case, since humanizedRole lowers them itself.
QString roleTitle(const std::optional<QString>& interviewer) {
    const QString trimmed = interviewer.value_or(QString()).trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("Interview Panel");
    const QString lower = trimmed.toLower();
    if (lower == u"hm")
        return QStringLiteral("Hiring Manager");
    if (lower == u"exec")
        return QStringLiteral("Executive");
    return humanizedRole(trimmed);
}

// Lower ranks come first on the page. The tests look for parts of the title and the first hit
// decides, so their order matters: "Technical Recruiter" is 0 rather than 3, and "Data Engineer"
// is 2 rather than 3. A title that matches nothing goes last with 9.
int roleRank(const QString& title) {
    const QString t = title.toLower();
    auto has = [&](const char* s) { return t.contains(QLatin1String(s)); };
    if (has("recruiter"))
        return 0;
    if (has("hiring manager") || t == u"hm")
        return 1;
    if (has("data") || has("analytics"))
        return 2;
    if (has("engineer") || has("technical"))
        return 3;
    if (has("peer") || has("panel"))
        return 4;
    if (has("exec") || has("founder") || has("ceo") || has("vp"))
        return 5;
    return 9;
}

QString questionSortKey(const JobQuestion& question) {
    const QString likelihood = question.likelihood.toLower();
    // Whatever is neither high nor medium, an empty text included, ranks 2. The rank is a single
    // digit, so comparing the keys as strings keeps the ranks in number order; a "High" question
    // on the theme "Scale" gets a key that starts with "0-Scale-".
    const int rank = likelihood == u"high" ? 0 : likelihood == u"medium" ? 1 : 2;
    return QString::number(rank) + u'-' + question.theme + u'-' + question.text;
}

QList<QuestionRoleGroup> questionGroups(const QList<JobQuestion>& questions) {
    QList<QuestionRoleGroup> groups;
    // Maps a title to its group's position in the list. A position stays right when appending
    // moves the list's storage, which a pointer to a group would not.
    QHash<QString, qsizetype> index;
    for (const JobQuestion& q : questions) {
        // Grouping goes by the finished title, not the stored text, so "hm", "hiring_manager" and
        // "Hiring Manager" share one group.
        const QString title = roleTitle(q.likelyInterviewer);
        auto it = index.constFind(title);
        if (it == index.constEnd()) {
            // The size is read before the append below, which makes it the position the new group
            // is about to take.
            it = index.insert(title, groups.size());
            groups.append({title, title, {}});
        }
        groups[*it].questions.append(q);
    }
    for (QuestionRoleGroup& g : groups) {
        // Each key is built once per question here instead of twice in every comparison. The pairs
        // hold their own copies, so the group's list can be cleared and refilled from them.
        QList<std::pair<QString, JobQuestion>> keyed;
        keyed.reserve(g.questions.size());
        for (const JobQuestion& q : g.questions)
            keyed.append({questionSortKey(q), q});
        // Plain string order (UTF-16 code units), stable for equal keys.
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
            return QStringView(a.first).compare(QStringView(b.first), Qt::CaseSensitive) < 0;
        });
        g.questions.clear();
        for (auto& [key, q] : keyed)
            g.questions.append(std::move(q));
    }
    // The positions in the index no longer fit once the groups move, so this sort has to follow
    // the filling.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const QuestionRoleGroup& a, const QuestionRoleGroup& b) {
                         // Titles settle equal ranks: "Hiring Manager" (1) comes before "Interview
                         // Panel" (4), and two titles of rank 9 stand in plain string order.
                         const int ra = roleRank(a.title), rb = roleRank(b.title);
                         if (ra != rb)
                             return ra < rb;
                         return a.title.compare(b.title, Qt::CaseSensitive) < 0;
                     });
    return groups;
}

QString sourcesEmptyText(const std::optional<QString>& webResearchStatus) {
    // An absent status equals neither text and falls through to the last sentence.
    if (webResearchStatus == u"unavailable")
        return QStringLiteral("Web research was unavailable for this brief.");
    if (webResearchStatus == u"none_returned")
        return QStringLiteral("Web research did not return useful sources for this brief.");
    return QStringLiteral("No web sources recorded for this brief.");
}

QString sourceTitle(const JobSource& source) {
    return source.title && !source.title->isEmpty() ? *source.title : source.url;
}

QString meetingRowTitle(const QString& title) {
    return title.isEmpty() ? QStringLiteral("Untitled Meeting") : title;
}

QString meetingRowDetail(const QString& summary, const QDateTime& createdAt) {
    if (summary.isEmpty())
        return DateText::mediumDate(createdAt);
    // Summaries open with a Markdown heading ("## Summary") whose words say nothing about the
    // meeting: the two lines show what is under the headings, and a heading only when the
    // summary holds nothing else.
    QStringList body;
    // "## Summary", a blank line, "Budget agreed", a blank line, "## Next", "Send offer" comes out
    // as "Budget agreed", one blank line, "Send offer": the first blank is dropped because the
    // body is still empty.
    for (const QString& line : summary.split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(u'#'))
            continue;
        // The blank lines around a heading that is left out become one.
        if (trimmed.isEmpty() && (body.isEmpty() || body.last().trimmed().isEmpty()))
            continue;
        body.append(line);
    }
    QString out = body.join(u'\n').trimmed();
    // A summary made of headings alone falls back to its whole text, and the removal below then
    // takes out the marks.
    if (out.isEmpty())
        out = summary;
    return out.remove(u'#');
}

QString questionCountText(qsizetype count) {
    return QString::number(count) +
           (count == 1 ? QStringLiteral(" question") : QStringLiteral(" questions"));
}

// An unknown likelihood gets the medium dot, while questionSortKey places it among the low ones.
QString likelihoodTone(const QString& likelihood) {
    const QString lower = likelihood.toLower();
    if (lower == u"high")
        return QStringLiteral("high");
    if (lower == u"low")
        return QStringLiteral("low");
    return QStringLiteral("medium");
}

std::optional<QUrl> sourceURL(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    // A text without a scheme can still parse as a valid relative address, so validity alone is
    // not enough here.
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http" && scheme != u"https")
        return std::nullopt;
    return url;
}

}  // namespace tessarine::jobsections
