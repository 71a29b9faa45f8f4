/*
 * Builds the text the model receives around the transcript: three context sections about the
 * meeting, its people and the job, and the system prompts for classification and analysis. Each
 * section function returns either an empty string or a block ending in a blank line, so a caller
 * can join them without checks. The two prompt functions append fixed passages and the caller's
 * values in a set order, and close with the JSON schema the reply must follow. Some constants stop
 * in mid-sentence for the function to complete, so they cannot be moved or edited apart from the
 * code that appends them.
 */
#include "localai/LocalInsightsPrompts.h"

#include <QJsonArray>
#include <QJsonObject>

#include "foundation/JSONValue.h"
#include "foundation/Text.h"
#include "localai/LocalInsightsFillerWords.h"
#include "localai/LocalInsightsSchemas.h"

namespace tessarine::LocalInsightsSpec {

namespace {

// The model is asked to ground its work in these words, so they are kept exactly as tuned.
constexpr QStringView kPeopleOpening =
    u"## People context (from prior analyzed meetings)\n\nYou have established profiles for some "
    u"of the attendees below. Treat them as authoritative context about how each person typically "
    u"shows up. Tailor your analysis and recommendations to who is actually in the room — notice "
    u"where this meeting matches or breaks from the established profiles.\n\n";

// Opens with two line breaks because it is appended straight after the job title, which carries
// none of its own.
constexpr QStringView kJobUsage =
    u"\n\nUse this context to tailor coaching to the actual job-search goal. When a user answer "
    u"maps to an anticipated interview question, say so directly. If the meeting reveals new prep "
    u"signal, connect it back to role fit, watch-outs, or likely interview pressure.\n\n";

// Ends in mid-sentence: classificationPrompt adds the minutes and " minutes long." directly after
// it, so new guidance belongs before that last line. The type and role names are plain text here,
// not taken from the schema, so a renamed label has to be changed in step with the schema and with
// the functions that normalise the reply.
constexpr QStringView kClassificationGuidance =
    u"\n"
    u"## Meeting Type Classification\n"
    u"Classify the meeting based on the transcript content, structure, who is talking, and what "
    u"they are discussing. Use one of the allowed values on the tool's `meeting_type` field. Also "
    u"classify the USER's role in the meeting on the tool's `meeting_role` field. Guidance:\n"
    u"- interview: the user is being interviewed for a role, or is interviewing a candidate\n"
    u"- one_on_one: a manager/report or peer check-in between two people\n"
    u"- standup: short status-update style sync, usually several people briefly sharing updates\n"
    u"- weekly_team_meeting: a recurring team meeting with updates, priorities, blockers, or "
    u"discussion\n"
    u"- all_hands: a broad audience company/team update, presentation, demo, or Q&A\n"
    u"- sales_call: a sales, qualification, discovery, demo, or procurement conversation with a "
    u"prospect\n"
    u"- customer_meeting: account management, customer success, support escalation, or business "
    u"review with an existing customer\n"
    u"- pipeline_review: review of sales opportunities, pipeline health, forecasts, or deals\n"
    u"- onboarding_call: onboarding, implementation, training, or kickoff for a customer/user\n"
    u"- research: user/customer discovery, feedback, or research interview\n"
    u"- brainstorm: open-ended ideation or exploration with no clear agenda\n"
    u"- general: none of the above cleanly fit\n\n"
    u"Pick the single best type label. When uncertain, use \"general\".\n\n"
    u"For `meeting_role`, choose the USER's role from the pair allowed for the selected "
    u"`meeting_type`:\n"
    u"- interview: interviewer / interviewee\n"
    u"- one_on_one: manager / report\n"
    u"- standup: facilitator / participant\n"
    u"- weekly_team_meeting: facilitator / participant\n"
    u"- all_hands: presenter / attendee\n"
    u"- sales_call: seller / prospect\n"
    u"- customer_meeting: account_owner / customer\n"
    u"- pipeline_review: presenter / reviewer\n"
    u"- onboarding_call: onboarder / customer\n"
    u"- research: researcher / participant\n"
    u"- brainstorm: facilitator / participant\n"
    u"- general: null\n\n"
    u"When the type is not \"general\" but the user's role is unclear, set `meeting_role` to "
    u"null.\n\n"
    u"The meeting is approximately ";

// The leading line breaks set this apart from the paragraph on the user's behavior, which ends
// without one. The grades here are strong, present, weak and missing, while the close is graded
// strong, adequate, weak or abrupt, so the two lists cannot be shared.
constexpr QStringView kAgendaLookFor =
    u"\n\n"
    u"Look for:\n"
    u"- Explicit agenda (\"Today we're going to cover...\", \"I want to discuss...\")\n"
    u"- Implicit purpose (jumping into topic without stating it)\n"
    u"- No agenda (conversation meanders without clear direction)\n\n"
    u"Assessment criteria:\n"
    u"- strong: Clear, explicit agenda stated early with specific topics\n"
    u"- present: Purpose mentioned but could be clearer\n"
    u"- weak: Vague or late agenda setting\n"
    u"- missing: No discernible agenda or purpose stated\n";

// The grade names have to agree with what the analysis schema accepts for the meeting close.
constexpr QStringView kCloseLookFor =
    u"\n\n"
    u"Look for:\n"
    u"- Summary/recap (\"So to summarize...\", \"Let me recap what we discussed...\")\n"
    u"- Action items (\"I'll send you...\", \"You'll follow up on...\", \"Next steps are...\")\n"
    u"- Next steps (\"Let's meet again...\", \"I'll schedule a follow-up...\")\n"
    u"- Clear ending vs abrupt stop\n\n"
    u"Assessment criteria:\n"
    u"- strong: Clear summary + specific action items + next steps defined\n"
    u"- adequate: Has some closing elements (e.g., action items but no summary)\n"
    u"- weak: Minimal wrap-up, vague commitments\n"
    u"- abrupt: Meeting ended without any proper close\n";

// Covers three things in a row: how to treat a user who asked nothing, the second-person voice,
// and the recommendations. Filler words, agenda and wrap-up are barred as topics because other
// parts of the document deal with them. The text breaks off after "actual wording " so that
// analysisPrompt can add where the wording must come from.
constexpr QStringView kRecommendationsGuidance =
    u"\n\n"
    u"For question-oriented blocks, explicitly handle the absence of user questions. For example, "
    u"an all-hands attendee who asked no questions should get coaching on missed question "
    u"opportunities rather than invented question analysis.\n\n"
    u"Write every `summary`, evidence `takeaway`, and `next_step` in the second person, addressing "
    u"the user directly as \"you\" (e.g. \"You grounded your answer in a concrete example,\" not "
    u"\"The user grounded their answer...\"). Use the same direct coaching voice as the "
    u"recommendations.\n\n"
    u"## Personalized Recommendations\n"
    u"Generate 2-4 actionable coaching recommendations based on the user's speech.\n\n"
    u"IMPORTANT: Do NOT generate recommendations about topics already covered elsewhere:\n"
    u"- No recommendations about filler words\n"
    u"- No recommendations about agenda setting or meeting openers\n"
    u"- No recommendations about action items, next steps, or meeting wrap-up\n\n"
    u"Instead, focus on OTHER communication patterns such as:\n"
    u"- Hedging language (\"I think maybe\", \"sort of\", \"kind of\" when not filler)\n"
    u"- Confidence and assertiveness\n"
    u"- Question-asking behavior\n"
    u"- Active listening signals\n"
    u"- Rapport building moments\n"
    u"- How requests or asks were framed\n"
    u"- Tone and energy\n"
    u"- Specific moments that relate to the user's goals\n\n"
    u"Types to use:\n"
    u"- tip: Specific actionable advice\n"
    u"- pattern: Observed behavior pattern\n"
    u"- affirmation: Positive reinforcement for good behaviors\n"
    u"- insight: Observation about communication style\n"
    u"- goalCheck: Related to the user's stated goals (use when user context is available)\n\n"
    u"Guidelines:\n"
    u"- Be specific and reference the user's actual wording ";

// Continues the bullet list begun in kRecommendationsGuidance, so the text appended before it has
// to end in a line break.
constexpr QStringView kGuidelinesClosing =
    u"- Balance growth areas with affirmations\n"
    u"- Prioritize the most impactful recommendations first\n"
    u"- Use \"positive\" style for affirmations, \"growth\" for opportunities, \"warning\" "
    u"sparingly\n"
    u"- Include timestamps when referencing specific moments\n";

// The schema is appended directly after the colon and is the last thing in both prompts.
constexpr QStringView kReplyFormat =
    u"\nRespond with a single JSON object and nothing else, matching exactly this schema: ";

// Limits that keep a long job description from crowding out the transcript. The brief is counted
// in graphemes, so the cut cannot split an emoji or an accented letter made of several code units.
constexpr qsizetype kBriefGraphemes = 7000;
constexpr qsizetype kMaxQuestions = 10;

// One of the analysis text's standard sections; the paragraph pointing the model at the user's
// own lines only when those lines can be told apart.
void appendStandardSection(QString& text, bool hasSpeakerLabels, QStringView heading,
                           QStringView userFocus, QStringView lookFor) {
    // The heading comes first and the criteria last in either case, so leaving out the middle
    // paragraph costs nothing but some extra blank lines.
    text += heading;
    if (hasSpeakerLabels)
        text += userFocus;
    text += lookFor;
}

}  // namespace

// Gives one line for each known fact and skips absent or empty ones. A title "Weekly sync" with no
// attendees and 30 minutes gives "Meeting metadata:", "Title: Weekly sync" and "Scheduled
// duration: 30 minutes", then a blank line.
QString meetingMetadataSection(const std::optional<QString>& title,
                               const std::optional<QStringList>& attendees,
                               std::optional<qint64> scheduledMinutes) {
    QStringList lines;
    if (title && !title->isEmpty())
        lines.append(u"Title: "_qs + *title);
    if (attendees && !attendees->isEmpty())
        lines.append(u"Attendees: "_qs + attendees->join(u", "));
    // Zero is treated as unknown: a slot shorter than a minute truncates to 0, and "0 minutes"
    // would mislead the model.
    if (scheduledMinutes && *scheduledMinutes != 0)
        lines.append(u"Scheduled duration: "_qs + QString::number(*scheduledMinutes) +
                     u" minutes"_qs);
    // Without this the heading would stand alone above nothing.
    if (lines.isEmpty())
        return {};
    return u"Meeting metadata:\n"_qs + lines.join(u'\n') + u"\n\n"_qs;
}

// Writes one Markdown profile per person: the name as a heading, the summary in italics, then the
// stored insights. Empty parts are skipped along with their blank line, so a person with neither
// summary nor insights is just a heading. A rule of three dashes parts the profiles, which keeps
// one person's notes from being read as the next one's.
QString peopleContextSection(const QList<KnownPersonContext>& people) {
    if (people.isEmpty())
        return {};
    QStringList blocks;
    blocks.reserve(people.size());
    for (const KnownPersonContext& person : people) {
        QStringList paragraphs{u"### "_qs + person.name};
        if (person.summary && !person.summary->isEmpty())
            paragraphs.append(u'_' + *person.summary + u'_');
        if (person.insightsMarkdown && !person.insightsMarkdown->isEmpty())
            paragraphs.append(*person.insightsMarkdown);
        blocks.append(paragraphs.join(u"\n\n"));
    }
    return kPeopleOpening.toString() + blocks.join(u"\n\n---\n\n") + u"\n\n"_qs;
}

// Company and role are written whenever there is a job, while the brief and the questions get
// their tagged blocks only when they have content.
QString jobContextSection(const std::optional<JobInsightsContext>& job) {
    if (!job)
        return {};
    const QString brief = firstGraphemes(job->value(u"brief_markdown").toString(), kBriefGraphemes);

    QStringList questionLines;
    const QJsonArray questions = job->value(u"questions").toArray();
    // Questions past the tenth are dropped in the order given, so the ones that matter should come
    // first in the array.
    for (qsizetype i = 0; i < questions.size() && i < kMaxQuestions; ++i) {
        // Qt returns an empty object or string for a missing or wrongly typed value, so a
        // malformed entry shortens the text instead of failing the run.
        const QJsonObject q = questions[i].toObject();
        QString lines = u"- "_qs + q.value(u"text").toString();
        QStringList context;
        // Keeps only the parts that have text, in this order. Likelihood "high", an empty theme
        // and anchor "SQL" give "Context: high | SQL", with no doubled separator; with all three
        // empty the line is left out.
        for (const QString& part : {q.value(u"likelihood").toString(), q.value(u"theme").toString(),
                                    q.value(u"jd_anchor").toString()}) {
            if (!part.isEmpty())
                context.append(part);
        }
        if (!context.isEmpty())
            lines += u"\n  Context: "_qs + context.join(u" | ");
        questionLines.append(lines);
    }

    QString section = u"## Job context\n\nThe user is preparing for this role:\n\nCompany: "_qs;
    section += job->value(u"company").toString();
    section += u"\nRole: "_qs;
    section += job->value(u"title").toString();
    section += kJobUsage;
    if (!brief.isEmpty())
        section += u"<job_brief>\n"_qs + brief + u"\n</job_brief>\n\n"_qs;
    // Added whether or not there was a brief, so the questions stay set off from whatever precedes
    // them.
    section += u'\n';
    if (!questionLines.isEmpty())
        section += u"<anticipated_questions>\n"_qs + questionLines.join(u'\n') +
                   u"\n</anticipated_questions>\n\n"_qs;
    section += u'\n';
    return section;
}

// The speaker-label passage and the notes are optional; the rest is present in every call. The
// minutes follow the guidance immediately because its last sentence waits for them: 20 gives "The
// meeting is approximately 20.0 minutes long."
QString classificationPrompt(bool hasSpeakerLabels, const QString& notes, double minutes) {
    QString text;
    // Only a first allocation to save regrowth while appending, not a limit; the string grows past
    // it when needed.
    text.reserve(4096 + notes.size());
    text +=
        u"You are classifying a meeting transcript before a coaching analysis.\n\nThe transcript "
        u"has timestamps in brackets like [0:42] before phrases.\n\n";
    if (hasSpeakerLabels)
        text +=
            u"## Speaker Labels\nThis transcript has speaker labels. Lines prefixed with \"Me:\" "
            u"are the USER's speech. Use all speakers to understand the meeting, but classify the "
            u"USER's role from the \"Me:\" lines.\n";
    text += kClassificationGuidance;
    text += oneDecimal(minutes);
    text += u" minutes long.\n";
    if (!notes.isEmpty()) {
        text +=
            u"\n<user_meeting_notes>\nThe user took these notes during the meeting. Use them only "
            u"as additional context for classifying the meeting and role:\n\n";
        // The notes go in word for word, framed by the tags, so the model can tell them from its
        // instructions.
        text += notes;
        text += u"\n</user_meeting_notes>\n";
    }
    text += kReplyFormat;
    // generate also passes this schema to the engine as an argument. Both come from
    // classificationSchema, which keeps the written instructions and the schema argument the same.
    text += encodeJSON(classificationSchema());
    return text;
}

// meetingType and role are expected to be normalised already, and specs and the two flags to be
// derived from them, since the text tells the model not to classify again. The passages that name
// "Me:" or <user_speech_only> depend on hasSpeakerLabels; without labels the model is not told to
// look for lines it cannot identify.
QString analysisPrompt(bool hasSpeakerLabels, const QString& notes, const QString& userContext,
                       const QString& meetingType, double minutes,
                       const std::optional<QString>& role, const QList<DynamicBlockSpec>& specs,
                       bool includeAgenda, bool includeClose) {
    QString text;
    text.reserve(8192 + notes.size() + userContext.size());
    text +=
        u"You are a professional communication coach analyzing a meeting for role-specific "
        u"feedback.\n\nThe meeting has already been classified as:\n- meeting_type: ";
    text += meetingType;
    text += u"\n- meeting_role: ";
    // A missing role is spelled out as "unclear", so the line is never left blank for the model to
    // fill in.
    text += role ? *role : u"unclear"_qs;
    text +=
        u"\n\nDo not reclassify the meeting. Tailor the analysis to this meeting type and user "
        u"role.\n\nThe transcript has timestamps in brackets like [0:42] before phrases. Use these "
        u"timestamps in your analysis.\n\n";
    if (hasSpeakerLabels)
        text +=
            u"You will receive two versions of the transcript:\n1. <full_meeting_transcript> - the "
            u"complete meeting with all speakers, for conversational context.\n2. "
            u"<user_speech_only> - only the user's own speech, extracted from the full "
            u"transcript.\n";
    text += u'\n';
    // Reading everyone but coaching only the user needs a way to tell the speakers apart, so this
    // boundary appears only with labels.
    if (hasSpeakerLabels)
        text +=
            u"## CRITICAL: Evidence Boundary\n- Use the full transcript to UNDERSTAND context: "
            u"what questions were asked, what topics arose, how the conversation flowed.\n- Ground "
            u"every dynamic block and recommendation ONLY in evidence from <user_speech_only>.\n- "
            u"You may reference conversational context, but the coaching point must be about the "
            u"user's speech or silence.\n- Do NOT coach the user on things another participant "
            u"said or did.";
    text += u"\n\n";
    // Agenda and close are independent: either, both or neither may be asked for, and the matching
    // flag must be given to analysisSchema so that the reply has a place for each requested
    // section.
    if (includeAgenda)
        appendStandardSection(
            text, hasSpeakerLabels,
            u"## Agenda Setting Analysis\nIdentify if and when the meeting's purpose or agenda was "
            u"established.\n\n",
            u"Focus on the USER's behavior: Did the user (lines prefixed with \"Me:\") set or "
            u"contribute to setting the agenda? If the other participant set the agenda but the "
            u"user did not, assess the user's agenda-setting as weak or missing because the "
            u"coaching goal is for the user to proactively set agendas.",
            kAgendaLookFor);
    text += u'\n';
    if (includeClose)
        appendStandardSection(
            text, hasSpeakerLabels,
            u"## Meeting Close Analysis\nAnalyze how the meeting ended. Look for wrap-up elements "
            u"in the final portion of the transcript.\n\n",
            u"Focus on the USER's behavior: Did the user (lines prefixed with \"Me:\") drive the "
            u"close by summarizing, stating action items, or defining next steps? If only the "
            u"other participant wrapped up, assess the user's closing behavior as weak or abrupt. "
            u"The coaching goal is for the user to own the meeting close.",
            kCloseLookFor);
    text += u"\n## Dynamic Role-Specific Blocks\nGenerate up to ";
    // The count comes from the list itself and so matches the numbered entries below.
    text += QString::number(specs.size());
    text +=
        u" dynamic analysis blocks for this meeting type and user role. Return one "
        u"`dynamic_blocks` item for each requested id below. Use `not_applicable` only when the "
        u"transcript lacks enough evidence from the user.\n\nRequested blocks:\n";
    // With no specs the sentence above reads "up to 0", and this line confirms that none are
    // wanted instead of leaving an empty list.
    if (specs.isEmpty()) {
        text += u"No role-specific dynamic blocks requested.";
    } else {
        for (qsizetype i = 0; i < specs.size(); ++i) {
            if (i > 0)
                text += u'\n';
            // Numbers start at 1 while the index starts at 0. The first entry reads "1. id
            // (label): prompt"; the id is what the model must repeat in its `dynamic_blocks` item,
            // and the label and prompt explain it.
            text += QString::number(i + 1) + u". "_qs + specs[i].id + u" ("_qs + specs[i].label +
                    u"): "_qs + specs[i].prompt;
        }
    }
    text += kRecommendationsGuidance;
    // Completes the bullet left open by kRecommendationsGuidance. Without labels that bullet
    // simply ends at "actual wording", and the line break below closes it in both cases.
    if (hasSpeakerLabels)
        text += u"from <user_speech_only>";
    text += u'\n';
    if (hasSpeakerLabels)
        text +=
            u"- Every dynamic block and recommendation must be defensible from "
            u"<user_speech_only>\n";
    text += kGuidelinesClosing;
    // Goals are optional, and the closing sentence after the tag refers to "these goals", so the
    // whole passage is written or skipped as one.
    if (!userContext.isEmpty()) {
        text +=
            u"\n<user_context_and_goals>\nThe following is context about this user's goals and "
            u"what they're working on. Use this to generate personalized recommendations that "
            u"connect their meeting behavior to their stated objectives:\n\n";
        text += userContext;
        text +=
            u"\n</user_context_and_goals>\nWhen generating recommendations, actively look for "
            u"moments that relate to these goals - both positive examples and growth "
            u"opportunities.\n";
    }
    text += u"\nThe meeting is approximately ";
    text += oneDecimal(minutes);
    text += u" minutes long.\n";
    // With labels, the notes are also barred as evidence unless the user's own lines show the same
    // behavior, which keeps to the evidence boundary stated earlier. Without labels there are no
    // such lines to check against, so the notes are offered for interpretation only.
    if (!notes.isEmpty()) {
        text +=
            hasSpeakerLabels
                ? u"\n<user_meeting_notes>\nThe user took these notes during the meeting. Use them as additional context for interpretation only.\nDo not use the notes as evidence unless the same behavior is visible in <user_speech_only>.\n\n"_qs
                : u"\n<user_meeting_notes>\nThe user took these notes during the meeting. Use them as additional context for interpretation only.\n\n"_qs;
        text += notes;
        text += u"\n</user_meeting_notes>\n";
    }
    text += kReplyFormat;
    // Built from the same specs and flags as the text above. generate calls analysisSchema with
    // the same three values for the engine, so a change to these arguments has to be made in both
    // places.
    text += encodeJSON(analysisSchema(specs, includeAgenda, includeClose));
    return text;
}

}  // namespace tessarine::LocalInsightsSpec
