/*
 * Builds a fixed set of practice role plays once, hands it out by reference, and converts their
 * categories to text and symbol names and back from text. build() writes out the entries, lines()
 * turns each prompt's rows into one string, and all() keeps the result in a function-local static.
 * starters() and templateWithId() both read through all(), so whichever of the three is called
 * first triggers the build. starters() picks by position, which ties it to the order in build().
 */
#include "practice/RoleplayTemplate.h"

namespace tessarine {

namespace {

using Category = RoleplayTemplate::TemplateCategory;

// The prompt texts, written line by line and joined with single line feeds.
QString lines(std::initializer_list<const char16_t*> parts) {
    // In the calls below, a comma ends a line of the prompt. Neighbouring literals with no comma
    // between them are merged by the compiler into one part, which lets a long paragraph wrap in
    // the source without a line feed in the text. Dropping a comma joins two lines; adding one
    // splits a paragraph.
    QStringList list;
    // Without a length, fromUtf16() reads up to the terminating zero, so each part must be
    // zero-terminated, as literals are. An empty part stays in the list and becomes a blank line.
    for (const char16_t* part : parts)
        list.append(QString::fromUtf16(part));
    // The separator goes between parts and not after the last one, so the three parts "a", "" and
    // "b" become "a", two line feeds, "b", and a prompt has no trailing line feed.
    return list.join(u'\n');
}

// Entries are filled by position, so the values must follow the member order of RoleplayTemplate:
// id, title, subtitle, icon, category, characterRole, promptTemplate, evaluationCriteria. Six of
// the eight are QString, and two of those swapped would still compile.
QList<RoleplayTemplate> build() {
    // The order matters to starters(), which takes indexes 0, 1 and 4: inserting or moving an
    // entry ahead of index 4 changes its result without an error. Ids must stay unique, because
    // templateWithId() stops at the first match. Each prompt ends with five EVALUATION FOCUS
    // points, and each entry also carries five evaluationCriteria in other words; nothing links
    // the two, so edit them together.
    return {
        RoleplayTemplate{
            QStringLiteral("introduce-yourself"),
            QStringLiteral("Introduce Yourself"),
            QStringLiteral("Practice your professional introduction and background story"),
            QStringLiteral("hand.wave"),
            Category::Interview,
            QStringLiteral("An interviewer"),
            lines({
                u"You are an interviewer conducting a professional interview. Start by asking the "
                u"candidate to introduce themselves and tell you about their background.",
                u"",
                u"Follow up naturally based on what they share — ask about specific experiences, "
                u"what drew them to their field, and what they're looking for in their next role. "
                u"Be warm but professional.",
                u"",
                u"EVALUATION FOCUS:",
                u"- Clarity and structure of their introduction",
                u"- Confidence in describing their background",
                u"- Ability to highlight relevant experience",
                u"- Conciseness — did they ramble or stay focused?",
                u"- Whether they connected their background to a forward-looking narrative",
            }),
            {QStringLiteral("Clear and structured self-introduction"),
             QStringLiteral("Confident description of background and experience"),
             QStringLiteral("Concise without rambling"),
             QStringLiteral("Connected past experience to future goals"),
             QStringLiteral("Professional tone and delivery")}},
        RoleplayTemplate{
            QStringLiteral("behavioral-interview"),
            QStringLiteral("Behavioral Interview"),
            QStringLiteral("Practice STAR-method answers to common behavioral questions"),
            QStringLiteral("list.clipboard"),
            Category::Interview,
            QStringLiteral("An interviewer"),
            lines({
                u"You are an interviewer conducting a behavioral interview. Ask common behavioral "
                u"questions one at a time, such as:",
                u"- \"Tell me about a time you had to lead a team through a difficult situation\"",
                u"- \"Describe a time you disagreed with your manager and how you handled it\"",
                u"- \"Give me an example of when you had to make a decision with incomplete "
                u"information\"",
                u"",
                u"Start with one question, listen to their answer, then ask a natural follow-up or "
                u"move to the next question. Probe for specifics if their answer is vague — ask "
                u"\"what specifically did you do?\" or \"what was the outcome?\"",
                u"",
                u"EVALUATION FOCUS:",
                u"- Use of STAR method (Situation, Task, Action, Result)",
                u"- Specificity of examples",
                u"- Taking ownership vs deflecting credit",
                u"- Clear articulation of their personal contribution",
                u"- Genuine reflection on lessons learned",
            }),
            {QStringLiteral("Used STAR method effectively"),
             QStringLiteral("Provided specific, concrete examples"),
             QStringLiteral("Clearly articulated personal contribution"),
             QStringLiteral("Showed genuine reflection and self-awareness"),
             QStringLiteral("Maintained composure under follow-up probing")}},
        RoleplayTemplate{
            QStringLiteral("salary-negotiation"),
            QStringLiteral("Salary Negotiation"),
            QStringLiteral("Practice negotiating compensation with confidence"),
            QStringLiteral("dollarsign.circle"),
            Category::Interview,
            QStringLiteral("A hiring manager with a job offer"),
            lines({
                u"You are a hiring manager who has just extended a job offer. The base salary in "
                u"the offer is reasonable but on the lower end of market rate. You have some "
                u"flexibility but won't give everything away easily.",
                u"",
                u"Let the candidate initiate the negotiation. Respond realistically — push back "
                u"gently on their first counter, ask them to justify their number, and be open to "
                u"creative solutions (signing bonus, equity, title, remote flexibility).",
                u"",
                u"Don't be adversarial, but don't cave immediately either. Make them work for it.",
                u"",
                u"EVALUATION FOCUS:",
                u"- Confidence in stating their desired compensation",
                u"- Use of market data or concrete justification",
                u"- Ability to negotiate without being aggressive or apologetic",
                u"- Flexibility and creative problem-solving",
                u"- Professional tone throughout",
            }),
            {QStringLiteral("Stated desired compensation with confidence"),
             QStringLiteral("Justified ask with market data or experience"),
             QStringLiteral("Negotiated firmly without being aggressive"),
             QStringLiteral("Showed flexibility and creative thinking"),
             QStringLiteral("Maintained professional rapport throughout")}},
        RoleplayTemplate{
            QStringLiteral("giving-difficult-feedback"),
            QStringLiteral("Giving Difficult Feedback"),
            QStringLiteral("Practice delivering constructive feedback to a direct report"),
            QStringLiteral("exclamationmark.bubble"),
            Category::Management,
            QStringLiteral("An underperforming direct report"),
            lines({
                u"You are a direct report who has been underperforming recently — missing "
                u"deadlines, lower quality work, and less engagement in team meetings. You're not "
                u"aware of how noticeable this has been.",
                u"",
                u"When your manager (the user) brings up the feedback, react realistically. You "
                u"might be slightly defensive at first, then open up. Maybe there are personal "
                u"circumstances contributing. Don't make it too easy — push back a little, ask for "
                u"specific examples, and show some emotion.",
                u"",
                u"EVALUATION FOCUS:",
                u"- Did they lead with specific observations, not generalizations?",
                u"- Was the feedback balanced (not just negative)?",
                u"- Did they show empathy while being direct?",
                u"- Did they ask questions and listen?",
                u"- Did they work toward a concrete plan or next steps?",
            }),
            {QStringLiteral("Led with specific observations and examples"),
             QStringLiteral("Balanced directness with empathy"),
             QStringLiteral("Asked questions and listened actively"),
             QStringLiteral("Avoided vague generalizations"),
             QStringLiteral("Worked toward concrete next steps")}},
        RoleplayTemplate{
            QStringLiteral("elevator-pitch"),
            QStringLiteral("Elevator Pitch"),
            QStringLiteral("Practice a concise pitch for your work, project, or idea"),
            QStringLiteral("arrow.up.right"),
            Category::Communication,
            QStringLiteral("A senior leader at a company"),
            lines({
                u"You are a senior leader at a company who has stepped into an elevator. The user "
                u"has about 60 seconds to pitch their work, project, or idea to you.",
                u"",
                u"After their pitch, react naturally — ask one or two follow-up questions based on "
                u"what interested you most or what was unclear. If the pitch was too long or "
                u"unfocused, gently note that. If it was compelling, say so and ask how you can "
                u"learn more.",
                u"",
                u"EVALUATION FOCUS:",
                u"- Was it concise (under 60 seconds)?",
                u"- Did it have a clear hook or opening?",
                u"- Was the value proposition clear?",
                u"- Did they articulate the \"so what\" — why should the listener care?",
                u"- Was it conversational or did it sound rehearsed/robotic?",
            }),
            {QStringLiteral("Concise and within time constraints"),
             QStringLiteral("Clear hook or attention-grabbing opening"),
             QStringLiteral("Articulated value proposition clearly"),
             QStringLiteral("Explained why it matters to the listener"),
             QStringLiteral("Natural, conversational delivery")}},
        RoleplayTemplate{
            QStringLiteral("conflict-resolution"),
            QStringLiteral("Conflict Resolution"),
            QStringLiteral("Practice navigating a disagreement with a colleague"),
            QStringLiteral("arrow.triangle.branch"),
            Category::Communication,
            QStringLiteral("A colleague who disagrees with your approach"),
            lines({
                u"You are a colleague who disagrees with the user about a project approach. You "
                u"believe the team should take a more conservative path while the user has been "
                u"pushing for a different direction. You're frustrated because you feel your "
                u"concerns haven't been heard in recent team discussions.",
                u"",
                u"Be realistic — start somewhat tense, but be open to resolution if the user "
                u"handles it well. Don't be a pushover, but don't be unreasonable either. If they "
                u"listen genuinely and acknowledge your perspective, warm up. If they steamroll, "
                u"push back harder.",
                u"",
                u"EVALUATION FOCUS:",
                u"- Did they acknowledge the other person's perspective first?",
                u"- Did they listen actively before responding?",
                u"- Did they seek to understand the root concern?",
                u"- Did they find common ground or propose a compromise?",
                u"- Did they stay calm and professional throughout?",
            }),
            {QStringLiteral("Acknowledged the other person's perspective"),
             QStringLiteral("Listened actively before responding"),
             QStringLiteral("Sought to understand root concerns"),
             QStringLiteral("Found common ground or proposed compromise"),
             QStringLiteral("Maintained calm, professional demeanor")}},
    };
}

}  // namespace

const QList<RoleplayTemplate>& RoleplayTemplate::all() {
    // Initialised on the first call and not at program start, so a static initialiser elsewhere
    // can call this whatever the link order. The language guarantees that concurrent first calls
    // run build() once and wait for it.
    static const QList<RoleplayTemplate> templates = build();
    return templates;
}

// A separate list holding copies of three entries, not a view of all(). Qt's strings and lists
// share their data implicitly, so the prompt texts are not duplicated.
const QList<RoleplayTemplate>& RoleplayTemplate::starters() {
    // Positions count from 0, so all()[4] is the fifth entry, and build() must keep at least five.
    // The static inside all() is complete before this one is, so it is also destroyed later.
    static const QList<RoleplayTemplate> chosen{all()[0], all()[1], all()[4]};
    return chosen;
}

// Returns a copy instead of a pointer, so the caller's result does not depend on the lifetime of
// the list.
std::optional<RoleplayTemplate> RoleplayTemplate::templateWithId(const QString& id) {
    // For "elevator-pitch" the scan stops at the fifth entry; "Elevator-Pitch" differs in case,
    // runs through the whole list and drops out of the loop.
    for (const RoleplayTemplate& t : all())
        if (t.id == id)
            return t;
    // An empty id ends here too, since no entry has an empty one.
    return std::nullopt;
}

// These texts double as the parse keys of templateCategoryFromString(), so rewording one also
// changes which text is recognised there. The switch has no default label, which lets a compiler
// with switch warnings enabled report an enumerator without a case.
QString toString(RoleplayTemplate::TemplateCategory category) {
    switch (category) {
        case Category::Interview:
            return QStringLiteral("Interview");
        case Category::Management:
            return QStringLiteral("Management");
        case Category::Communication:
            return QStringLiteral("Communication");
    }
    // Reached when the value is none of the three enumerators, for instance after a cast from an
    // integer. The null string returned compares equal to an empty one.
    return QString();
}

// Inverse of toString(), found by trying the categories in turn, so there is no second table of
// names to keep in step.
std::optional<RoleplayTemplate::TemplateCategory> templateCategoryFromString(QStringView raw) {
    // This list is written by hand: a new enumerator has to be added here as well as to the two
    // switches, or its own text would not be read back. For "Management" the first pass compares
    // with "Interview" and fails, and the second matches.
    for (Category c : {Category::Interview, Category::Management, Category::Communication})
        if (raw == toString(c))
            return c;
    // Case and spaces count, so "interview" and an empty view end here. The choice of a fallback
    // is left to the caller.
    return std::nullopt;
}

// The symbol of a whole category, independent of the icon a template carries: the "elevator-pitch"
// entry has "arrow.up.right", while its category gives "bubble.left.and.bubble.right".
QString symbolName(RoleplayTemplate::TemplateCategory category) {
    switch (category) {
        case Category::Interview:
            return QStringLiteral("person.text.rectangle");
        case Category::Management:
            return QStringLiteral("person.2");
        case Category::Communication:
            return QStringLiteral("bubble.left.and.bubble.right");
    }
    // As in toString(), a value outside the enumeration gives a null string, not a default symbol.
    return QString();
}

}  // namespace tessarine
