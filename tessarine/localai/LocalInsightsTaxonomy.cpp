/*
 * Holds the fixed tables that tie a meeting type to its roles, standard sections and coaching
 * prompts, and the lookups that turn a classifier's loose answer into entries of those tables. A
 * run's data passes from the type to the role, because a role counts only within its type, then to
 * the specs and section types for that pair, and at the end to the numbered block list. The tables
 * are function-local statics handed out by const reference, so the lookups share them without
 * locking or changing them. Lookups that miss fall back, first to the type's own default analysis
 * and then to the entries of "general", instead of failing. The same strings are written in
 * several tables, so a new type or role has to be entered in each of them consistently.
 */
#include "localai/LocalInsightsTaxonomy.h"

namespace tessarine::LocalInsightsSpec {

namespace {

// The role key for "no particular role". It must match the literal in the role column below, and
// it is deliberately absent from the role lists, so normalizedMeetingRole never returns it as a
// role.
const QString defaultRole = QStringLiteral("default");

// The catalogue as one table; the maps are built from it.
struct CatalogueRow {
    // Compared as text with the type passed to dynamicBlockSpecs. A misspelt value still compiles,
    // but its rows become unreachable under the right name and that type may end up with the
    // analyses of "general".
    const char16_t* type;
    // Either a role that rolesByMeetingType lists for the same type, or "default". A role spelt
    // differently here is not found, and the request falls through to the type's default list.
    const char16_t* role;
    // Has to differ even where two analyses are alike, because insightBlocks keeps just the first
    // block of an id. That is why "feedbackSpecificity" and "feedbackSpecificityResearch" are two
    // ids under one label.
    const char16_t* id;
    // Shown to people and not used as a key in these lookups, so it can be reworded or repeated
    // without breaking one.
    const char16_t* label;
    // The columns are plain UTF-16 pointers so that the whole table can be constexpr; the QString
    // copies are made when the catalogue is first asked for.
    const char16_t* prompt;
};

// clang-format off
constexpr CatalogueRow catalogueRows[] = {
    {u"interview", u"interviewee", u"starAnswerQuality", u"STAR Answer Quality",
     u"Evaluate the user as an interview candidate. Grade whether their answers use Situation, Task, Action, and Result clearly. Notice missing stakes, vague actions, weak results, or strong quantified outcomes."},
    {u"interview", u"interviewee", u"roleFitStorytelling", u"Role Fit Storytelling",
     u"Assess whether the user connects their stories to the target role, company, and likely hiring criteria. Reward concise evidence of scope, ownership, collaboration, and impact."},
    {u"interview", u"interviewee", u"candidateQuestionStrategy", u"Question Strategy",
     u"Analyze the questions the user asked as the candidate. Assess whether they showed curiosity, evaluated mutual fit, and uncovered role/company signal. If they asked no questions, explain what signal that may send."},
    {u"interview", u"interviewer", u"candidateSignalQuality", u"Candidate Signal Quality",
     u"Assess whether the user, as the interviewer, drew out concrete evidence of the candidate's skills with probing follow-up questions instead of accepting surface-level answers."},
    {u"interview", u"interviewer", u"companyRoleSelling", u"Company & Role Selling",
     u"Evaluate how the user represented the company and the role to the candidate. Reward an honest, compelling picture of the team, the work, and why it matters."},
    {u"interview", u"interviewer", u"interviewProcessStewardship", u"Process Stewardship",
     u"Assess whether the user ran a well-structured interview: setting expectations, managing time, leaving room for the candidate's questions, and explaining the next steps of the process."},
    {u"interview", u"default", u"interviewSignal", u"Interview Signal",
     u"Assess the strongest interview signal from the user, including evidence quality, follow-up quality, role fit, and next-step clarity."},

    {u"one_on_one", u"manager", u"coachingDevelopment", u"Coaching & Development",
     u"Assess whether the user coached their report with open questions, growth-oriented feedback, and support for their development rather than only reviewing status."},
    {u"one_on_one", u"manager", u"psychologicalSafety", u"Psychological Safety",
     u"Evaluate whether the user made room for candor: inviting concerns, listening without interrupting, and responding to difficult topics without defensiveness."},
    {u"one_on_one", u"manager", u"accountabilityFollowThrough", u"Accountability & Follow-through",
     u"Assess whether the user followed up on earlier commitments, set clear expectations, and agreed on owners and dates for what comes next."},
    {u"one_on_one", u"report", u"upwardVisibility", u"Upward Visibility",
     u"Assess whether the user made their progress, impact, and risks visible to their manager with concrete, concise updates."},
    {u"one_on_one", u"report", u"ownershipAsks", u"Ownership & Asks",
     u"Evaluate whether the user owned their priorities and made clear, specific asks for decisions, resources, or support."},
    {u"one_on_one", u"report", u"feedbackSeeking", u"Feedback Seeking",
     u"Assess whether the user actively asked for feedback on their work or growth and engaged with it constructively."},
    {u"one_on_one", u"default", u"oneOnOneEffectiveness", u"1:1 Effectiveness",
     u"Assess how effectively the user used the 1:1 for candor, priorities, support, feedback, and follow-through."},

    {u"standup", u"facilitator", u"standupFlowControl", u"Flow Control",
     u"Assess whether the user kept the standup brief and on track, moving through the updates and taking long discussions offline."},
    {u"standup", u"facilitator", u"blockerSurfacing", u"Blocker Surfacing",
     u"Evaluate whether the user drew out blockers and risks from the team and made sure each one was acknowledged."},
    {u"standup", u"facilitator", u"standupFollowUp", u"Follow-up Discipline",
     u"Assess whether the user gave open issues an owner and made clear which follow-ups happen after the standup."},
    {u"standup", u"participant", u"updateClarity", u"Update Clarity",
     u"Assess whether the user's update said concisely what they finished, what they will do next, and where they stand."},
    {u"standup", u"participant", u"blockerOwnership", u"Blocker Ownership",
     u"Evaluate whether the user raised their blockers plainly, named the help they need, and took ownership of resolving them."},
    {u"standup", u"participant", u"teamAwareness", u"Team Awareness",
     u"Assess whether the user connected their work to their teammates' updates, offered help, or flagged dependencies."},
    {u"standup", u"default", u"standupSignal", u"Standup Signal",
     u"Assess how well the user used the standup to share progress, surface blockers, and coordinate with the team."},

    {u"weekly_team_meeting", u"facilitator", u"decisionFraming", u"Decision Framing",
     u"Assess whether the user framed the decisions the meeting had to make, with clear options, context, and criteria."},
    {u"weekly_team_meeting", u"facilitator", u"participationBalance", u"Participation Balance",
     u"Evaluate whether the user drew in quieter voices and kept any one person from dominating the discussion."},
    {u"weekly_team_meeting", u"facilitator", u"actionAlignment", u"Action Alignment",
     u"Assess whether the user turned the discussion into agreed actions with owners and deadlines."},
    {u"weekly_team_meeting", u"participant", u"contributionQuality", u"Contribution Quality",
     u"Assess whether the user's contributions were relevant and concise and moved the team's discussion forward."},
    {u"weekly_team_meeting", u"participant", u"questionChallengeQuality", u"Question & Challenge Quality",
     u"Evaluate whether the user asked clarifying questions or constructively challenged assumptions, plans, or priorities."},
    {u"weekly_team_meeting", u"participant", u"followThroughOwnership", u"Follow-through Ownership",
     u"Assess whether the user took on clear action items and committed to specific follow-through."},
    {u"weekly_team_meeting", u"default", u"teamMeetingEffectiveness", u"Team Meeting Effectiveness",
     u"Assess how effectively the user contributed to the team meeting's updates, decisions, and next steps."},

    {u"all_hands", u"presenter", u"messageClarity", u"Message Clarity",
     u"Assess whether the user delivered a clear, well-structured message with a memorable main point and relevant supporting detail."},
    {u"all_hands", u"presenter", u"audienceEngagement", u"Audience Engagement",
     u"Evaluate whether the user engaged the audience with stories, examples, questions, or checks for understanding."},
    {u"all_hands", u"presenter", u"qaHandling", u"Q&A Handling",
     u"Assess how the user handled questions from the audience: answering directly, admitting what they did not know, and staying composed."},
    {u"all_hands", u"attendee", u"allHandsQuestionQuality", u"Question Quality",
     u"Analyze whether the user asked thoughtful questions that clarified strategy, decisions, tradeoffs, or impact. If they asked no questions, identify likely missed opportunities and suggest one question they could have asked."},
    {u"all_hands", u"attendee", u"strategicListening", u"Strategic Listening",
     u"Infer from the user speech whether they connected the update to their work, priorities, risks, or team context."},
    {u"all_hands", u"attendee", u"followUpOwnershipAllHands", u"Follow-up Ownership",
     u"Assess whether the user named follow-ups for themselves or their team from the update and committed to acting on them."},
    {u"all_hands", u"default", u"allHandsParticipation", u"All-hands Participation",
     u"Assess how the user took part in the all-hands, whether by presenting, asking questions, or engaging with the update."},

    {u"sales_call", u"seller", u"discoveryDepth", u"Discovery Depth",
     u"Assess whether the user uncovered the prospect's needs, pains, and goals with open questions and follow-ups before pitching."},
    {u"sales_call", u"seller", u"valueFraming", u"Value Framing",
     u"Evaluate whether the user tied the product's value to the prospect's stated needs and outcomes rather than listing features."},
    {u"sales_call", u"seller", u"objectionNextSteps", u"Objections & Next Steps",
     u"Assess how the user handled objections and whether they secured a concrete next step with a date and an owner."},
    {u"sales_call", u"prospect", u"needsArticulation", u"Needs Articulation",
     u"Assess whether the user clearly explained their needs, constraints, and what success would look like."},
    {u"sales_call", u"prospect", u"vendorQualification", u"Vendor Qualification",
     u"Evaluate whether the user asked probing questions to judge the vendor's fit, proof points, pricing, and risks."},
    {u"sales_call", u"prospect", u"decisionProcessClarity", u"Decision Process Clarity",
     u"Assess whether the user was clear about their decision process, stakeholders, timeline, and next steps."},
    {u"sales_call", u"default", u"salesConversationEffectiveness", u"Sales Conversation Effectiveness",
     u"Assess how effectively the user moved the sales conversation forward through needs, value, objections, and next steps."},

    {u"customer_meeting", u"account_owner", u"customerEmpathy", u"Customer Empathy",
     u"Assess whether the user listened to the customer's concerns, acknowledged their perspective, and responded with empathy."},
    {u"customer_meeting", u"account_owner", u"outcomeAlignment", u"Outcome Alignment",
     u"Evaluate whether the user connected the conversation to the customer's business outcomes and agreed on how success is measured."},
    {u"customer_meeting", u"account_owner", u"riskExpansionSignals", u"Risk & Expansion Signals",
     u"Assess whether the user noticed and explored signs of churn risk or of expansion opportunities."},
    {u"customer_meeting", u"customer", u"requirementClarity", u"Requirement Clarity",
     u"Assess whether the user stated their requirements and priorities clearly enough for the vendor to act on them."},
    {u"customer_meeting", u"customer", u"feedbackSpecificity", u"Feedback Specificity",
     u"Evaluate whether the user gave specific, example-based feedback about the product or service."},
    {u"customer_meeting", u"customer", u"customerNextStepClarity", u"Next-step Clarity",
     u"Assess whether the user made sure next steps, owners, and timelines were clear before the meeting ended."},
    {u"customer_meeting", u"default", u"customerMeetingEffectiveness", u"Customer Meeting Effectiveness",
     u"Assess how effectively the user used the customer meeting to align on needs, outcomes, and next steps."},

    {u"pipeline_review", u"presenter", u"dealNarrative", u"Deal Narrative",
     u"Assess whether the user told a clear, evidence-based story for each deal: where it stands, why, and what comes next."},
    {u"pipeline_review", u"presenter", u"riskHonesty", u"Risk Honesty",
     u"Evaluate whether the user was candid about deal risks, slippage, and weak spots rather than overstating confidence."},
    {u"pipeline_review", u"presenter", u"pipelineAskClarity", u"Ask Clarity",
     u"Assess whether the user made specific asks for help, resources, or decisions to move their deals forward."},
    {u"pipeline_review", u"reviewer", u"coachingQuestions", u"Coaching Questions",
     u"Assess whether the user asked questions that helped the presenter think their deals through rather than only inspecting them."},
    {u"pipeline_review", u"reviewer", u"forecastScrutiny", u"Forecast Scrutiny",
     u"Evaluate whether the user tested forecast assumptions, deal stages, and close dates against evidence."},
    {u"pipeline_review", u"reviewer", u"prioritizationGuidance", u"Prioritization Guidance",
     u"Assess whether the user gave clear guidance on which deals and actions deserve focus."},
    {u"pipeline_review", u"default", u"pipelineReviewSignal", u"Pipeline Review Signal",
     u"Assess how well the user contributed to an honest, actionable review of the pipeline."},

    {u"onboarding_call", u"onboarder", u"expectationSetting", u"Expectation Setting",
     u"Assess whether the user set clear expectations for the onboarding: goals, timeline, responsibilities, and what happens next."},
    {u"onboarding_call", u"onboarder", u"teachingClarity", u"Teaching Clarity",
     u"Evaluate whether the user explained concepts and steps clearly, at the right pace, and checked for understanding."},
    {u"onboarding_call", u"onboarder", u"adoptionConfidence", u"Adoption Confidence",
     u"Assess whether the user left the customer confident and equipped to use the product on their own."},
    {u"onboarding_call", u"customer", u"goalSharing", u"Goal Sharing",
     u"Assess whether the user shared their goals, use cases, and constraints so that the onboarding could be tailored to them."},
    {u"onboarding_call", u"customer", u"onboardingQuestionQuality", u"Question Quality",
     u"Evaluate whether the user asked questions that clarified how to get value from the product. If they asked no questions, identify what they may have missed."},
    {u"onboarding_call", u"customer", u"implementationOwnership", u"Implementation Ownership",
     u"Assess whether the user took ownership of the implementation steps, owners, and timelines on their side."},
    {u"onboarding_call", u"default", u"onboardingEffectiveness", u"Onboarding Effectiveness",
     u"Assess how effectively the user contributed to a clear, well-paced onboarding with agreed next steps."},

    {u"research", u"researcher", u"questionNeutrality", u"Question Neutrality",
     u"Assess whether the user asked open, neutral questions and avoided leading the participant toward an answer."},
    {u"research", u"researcher", u"followUpDepth", u"Follow-up Depth",
     u"Evaluate whether the user followed up on interesting answers to get at the motivations, examples, and details behind them."},
    {u"research", u"researcher", u"insightSynthesis", u"Insight Synthesis",
     u"Assess whether the user reflected back, summarized, or tested what they heard to confirm their understanding."},
    {u"research", u"participant", u"feedbackSpecificityResearch", u"Feedback Specificity",
     u"Assess whether the user gave specific, concrete feedback rather than general impressions."},
    {u"research", u"participant", u"storyExampleQuality", u"Story Quality",
     u"Evaluate whether the user illustrated their points with real stories and examples from their own experience."},
    {u"research", u"participant", u"needsFrictionClarity", u"Needs & Friction Clarity",
     u"Assess whether the user clearly described their needs, their pain points, and the friction they run into."},
    {u"research", u"default", u"researchConversationQuality", u"Research Conversation Quality",
     u"Assess how well the user contributed to a research conversation that produced clear, specific insight."},

    {u"brainstorm", u"facilitator", u"divergenceConvergence", u"Divergence & Convergence",
     u"Assess whether the user opened up a broad range of ideas before guiding the group to narrow them down and choose."},
    {u"brainstorm", u"facilitator", u"inclusionEnergy", u"Inclusion & Energy",
     u"Evaluate whether the user kept the energy up and made sure everyone had a chance to contribute."},
    {u"brainstorm", u"facilitator", u"decisionCapture", u"Decision Capture",
     u"Assess whether the user captured the ideas, decisions, and owners that came out of the session."},
    {u"brainstorm", u"participant", u"ideaSpecificity", u"Idea Specificity",
     u"Assess whether the user offered specific, concrete ideas rather than vague suggestions."},
    {u"brainstorm", u"participant", u"buildOnOthers", u"Building on Others",
     u"Evaluate whether the user built on other people's ideas, combining or extending them instead of only pitching their own."},
    {u"brainstorm", u"participant", u"prioritizationContribution", u"Prioritization Contribution",
     u"Assess whether the user helped the group weigh and prioritize ideas with clear reasoning."},
    {u"brainstorm", u"default", u"brainstormContribution", u"Brainstorm Contribution",
     u"Assess how the user contributed to the brainstorm through ideas, building on others, and helping the group converge."},

    {u"general", u"default", u"clarityConcision", u"Clarity & Concision",
     u"Assess whether the user communicated clearly, directly, and at the right level of detail."},
    {u"general", u"default", u"questionQualityGeneral", u"Question Quality",
     u"Evaluate whether the user asked questions that moved the conversation forward."},
};
// clang-format on

QString text(const char16_t* utf16) {
    // No length is passed, so the text is read up to its terminating zero, which each u"" literal
    // in the table has. The QString holds its own copy.
    return QString::fromUtf16(utf16);
}

}  // namespace

// Serves two purposes: the order in which the types are offered to the model, and the list of
// accepted answers that normalizedMeetingType checks against.
const QStringList& meetingTypes() {
    // A type added here alone would be accepted from the classifier but get no roles, the analyses
    // of "general" and its standard blocks, since each later lookup would miss. It needs a row in
    // the two type tables below and rows in the catalogue as well.
    static const QStringList types{
        MeetingType::interview,         MeetingType::oneOnOne,       MeetingType::standup,
        MeetingType::weeklyTeamMeeting, MeetingType::allHands,       MeetingType::salesCall,
        MeetingType::customerMeeting,   MeetingType::pipelineReview, MeetingType::onboardingCall,
        MeetingType::research,          MeetingType::brainstorm,     MeetingType::general,
    };
    // The list lives until the process ends, so callers may keep the reference. The same holds for
    // the other table functions.
    return types;
}

// The distinct roles across the types. The eleven types with roles have 22 places for them, but
// "facilitator", "participant", "presenter" and "customer" serve in more than one type, which
// leaves fifteen.
const QStringList& meetingRoles() {
    using namespace MeetingRole;
    // Being in this list does not make a role fit a meeting: the model can choose "seller" for a
    // standup, and normalizedMeetingRole is what turns that down.
    static const QStringList roles{interviewer,  interviewee, manager,  report,    facilitator,
                                   participant,  presenter,   attendee, seller,    prospect,
                                   accountOwner, customer,    reviewer, onboarder, researcher};
    return roles;
}

// The pairs that decide whether a role makes sense for a type. Each role named here should have
// its own rows in the catalogue under the same type, or choosing it brings no more than the
// default analysis.
const QHash<QString, QStringList>& rolesByMeetingType() {
    using namespace MeetingRole;
    // The row for "general" is empty on purpose. QHash::value also gives an empty list for an
    // unknown type, so both cases refuse every role in the same way.
    static const QHash<QString, QStringList> roles{
        {MeetingType::interview, {interviewer, interviewee}},
        {MeetingType::oneOnOne, {manager, report}},
        {MeetingType::standup, {facilitator, participant}},
        {MeetingType::weeklyTeamMeeting, {facilitator, participant}},
        {MeetingType::allHands, {presenter, attendee}},
        {MeetingType::salesCall, {seller, prospect}},
        {MeetingType::customerMeeting, {accountOwner, customer}},
        {MeetingType::pipelineReview, {presenter, reviewer}},
        {MeetingType::onboardingCall, {onboarder, customer}},
        {MeetingType::research, {researcher, participant}},
        {MeetingType::brainstorm, {facilitator, participant}},
        {MeetingType::general, {}},
    };
    return roles;
}

// Drives two things: which optional sections are asked of the model, and which standard blocks the
// page's list ends with. Changing a row therefore changes both the request and the layout.
const QHash<QString, QStringList>& standardBlocksByMeetingType() {
    using namespace InsightBlockType;
    // The order inside a row is the display order, since insightBlocks walks it from front to
    // back. Each row starts with the filler words, so no type is left without a standard block.
    static const QHash<QString, QStringList> blocks{
        {MeetingType::interview, {fillerWords}},
        {MeetingType::oneOnOne, {fillerWords, meetingClose}},
        {MeetingType::standup, {fillerWords}},
        {MeetingType::weeklyTeamMeeting, {fillerWords, agendaSetting, meetingClose}},
        {MeetingType::allHands, {fillerWords, meetingClose}},
        {MeetingType::salesCall, {fillerWords, agendaSetting, meetingClose}},
        {MeetingType::customerMeeting, {fillerWords, agendaSetting, meetingClose}},
        {MeetingType::pipelineReview, {fillerWords, agendaSetting, meetingClose}},
        {MeetingType::onboardingCall, {fillerWords, agendaSetting, meetingClose}},
        {MeetingType::research, {fillerWords}},
        {MeetingType::brainstorm, {fillerWords}},
        {MeetingType::general, {fillerWords}},
    };
    return blocks;
}

// Keyed by block type, not by block id. For recommendations and the standard blocks the two are
// the same string; a dynamic block has its own id and shares one type with the others.
const QHash<QString, QString>& blockLabels() {
    using namespace InsightBlockType;
    // The label for dynamicAnalysis is a stand-by, used for a block that came without a title.
    static const QHash<QString, QString> labels{
        {recommendations, QStringLiteral("Recommendations")},
        {dynamicAnalysis, QStringLiteral("Coaching Focus")},
        {fillerWords, QStringLiteral("Filler Words")},
        {agendaSetting, QStringLiteral("Agenda Setting")},
        {meetingClose, QStringLiteral("Meeting Close")},
    };
    return labels;
}

// Groups the flat rows by type and role. Hashes keep no order of their own, so the order that
// counts is the order of the rows within one type and role.
const QHash<QString, RoleBlocks>& dynamicBlockCatalogue() {
    // The lambda runs once, as the initialiser of a static, so the table is complete before a
    // second thread can see it.
    static const QHash<QString, RoleBlocks> catalogue = [] {
        QHash<QString, RoleBlocks> built;
        // The index operators create the inner hash and the list when a type or role is first met,
        // and append keeps the row order. The three rows for "interview" and "interviewee" thus
        // give starAnswerQuality, roleFitStorytelling, candidateQuestionStrategy, in that order.
        // Moving a row within its group changes the order of the request; moving a whole group
        // changes nothing.
        for (const CatalogueRow& row : catalogueRows)
            built[text(row.type)][text(row.role)].append(
                {text(row.id), text(row.label), text(row.prompt)});
        // Handed over as a whole to the static, which is const from here on.
        return built;
    }();
    return catalogue;
}

// The gate between the model's free text and the tables: whatever comes in, the result is a type
// that has a row in each of them.
QString normalizedMeetingType(const std::optional<QString>& raw) {
    // No trimming or case folding is done, so "Standup" and "standup " both become "general", as
    // does an absent answer.
    if (raw && meetingTypes().contains(*raw))
        return *raw;
    return MeetingType::general;
}

// Expects a type that has already been through normalizedMeetingType, because the role is judged
// against that type's pair and not against the full role list.
std::optional<QString> normalizedMeetingRole(const QString& type,
                                             const std::optional<QString>& role) {
    // The pair list of "general" is empty, so the lookup below would refuse the role too; this
    // settles it without one.
    if (type == MeetingType::general)
        return std::nullopt;
    // An absent role turns into an empty text and takes the same membership test as a given one,
    // so a missing role and an unfitting role end alike, with none.
    const QString given = role.value_or(QString());
    // For "sales_call", "seller" is returned as it is, while "manager" is refused although it is a
    // valid role elsewhere. An unknown type yields an empty list here and so refuses too.
    if (rolesByMeetingType().value(type).contains(given))
        return given;
    return std::nullopt;
}

// Walks from the most specific list to the most general one and returns the first it finds, so a
// caller gets something to request even for a type or role the catalogue does not know.
QList<DynamicBlockSpec> dynamicBlockSpecs(const QString& type, const std::optional<QString>& role) {
    const QHash<QString, RoleBlocks>& catalogue = dynamicBlockCatalogue();
    // A local copy, cheap because QHash shares its data, which gives the reference below something
    // to bind to when the type is unknown.
    const RoleBlocks general = catalogue.value(MeetingType::general);
    // constFind leaves the shared table untouched and tells a missing type apart from one that has
    // an empty entry.
    const auto found = catalogue.constFind(type);
    // Refers either to the static catalogue or to the local copy above. Both last for the rest of
    // the call, and the lists are returned by value, so nothing refers to the local afterwards.
    const RoleBlocks& roles = found != catalogue.cend() ? *found : general;
    if (role) {
        // A role that is not one of the type's keys is no error; it drops to the default list.
        // "standup" with "facilitator" gives three specs, while "standup" with "seller" gives the
        // single standupSignal.
        if (const auto list = roles.constFind(*role); list != roles.cend())
            return *list;
    }
    // Also the way out for an unknown type: roles then refers to the entry of "general", whose
    // default list holds clarityConcision and questionQualityGeneral.
    if (const auto list = roles.constFind(defaultRole); list != roles.cend())
        return *list;
    // Covers a type that has role lists but no default rows, which would get the two analyses of
    // "general" when its role is not known.
    return general.value(defaultRole);
}

// The result is what the model is asked for in principle; insightBlocks later leaves out the
// sections that did not make it into the document.
QStringList standardBlocks(const QString& type) {
    const QHash<QString, QStringList>& blocks = standardBlocksByMeetingType();
    // Returns a copy that shares its data with the table, so a caller may change its list without
    // affecting the table.
    if (const auto found = blocks.constFind(type); found != blocks.cend())
        return *found;
    // A type outside the twelve: "presentation" (a type the meeting page knows, which
    // normalisation turns into "general" before any lookup) has its own row; any other type
    // gets general's.
    if (type == MeetingType::presentation)
        return {InsightBlockType::fillerWords, InsightBlockType::meetingClose};
    // The row for "general" exists, so an unknown type still gets the filler words and not an
    // empty list.
    return blocks.value(MeetingType::general);
}

// Puts the page's list together in three passes over one set of taken ids, so an earlier pass wins
// over a later one. For "sales_call" with three distinct dynamic blocks and "agendaSetting"
// hidden, the recommendations get order 0, the dynamic blocks 1 to 3, the filler words 4 and the
// meeting close 5.
QList<InsightBlockDescriptor> insightBlocks(const QString& type,
                                            const QList<MeetingDynamicInsightBlock>& dynamicBlocks,
                                            const QSet<QString>& hiddenTypes) {
    QList<InsightBlockDescriptor> blocks;
    // Ids from all three passes go in here, because a dynamic block's id comes from outside and
    // could equal that of a fixed block.
    QSet<QString> used;
    // The one place where blocks are added, so that the list and the set of taken ids cannot drift
    // apart. Both are captured by reference.
    auto add = [&](const QString& id, const QString& blockType, const QString& label) {
        // The size is read before the append takes effect, so it is the new block's own index: 0
        // for the first block, 3 when three are already there.
        blocks.append({id, blockType, label, blocks.size()});
        used.insert(id);
    };
    const QHash<QString, QString>& labels = blockLabels();

    // Added without asking hiddenTypes, so the list is never empty. Going first also reserves the
    // id, and a dynamic block that uses it is dropped.
    add(InsightBlockType::recommendations, InsightBlockType::recommendations,
        labels.value(InsightBlockType::recommendations, QStringLiteral("Recommendations")));
    for (const MeetingDynamicInsightBlock& block : dynamicBlocks) {
        // When an id is repeated, the first block stays and later ones are skipped, whatever their
        // titles. Skipped blocks never reach add, so they leave no gap in the order values.
        if (used.contains(block.id))
            continue;
        // The id is the block's own while the type is the shared dynamicAnalysis, which is how
        // several such blocks can stand in one list. An empty title gets the common label so that
        // the block still has a heading.
        add(block.id, InsightBlockType::dynamicAnalysis,
            !block.title.isEmpty() ? block.title
                                   : labels.value(InsightBlockType::dynamicAnalysis,
                                                  QStringLiteral("Coaching Focus")));
    }
    // Comes last, so a dynamic block that took the id of a standard block keeps it and the
    // standard one is left out.
    for (const QString& blockType : standardBlocks(type)) {
        // Just the standard blocks can be hidden; the recommendations and the dynamic blocks are
        // not checked against hiddenTypes.
        if (hiddenTypes.contains(blockType) || used.contains(blockType))
            continue;
        // A standard block type without a label shows its own key, so a type missing from
        // blockLabels is visible on the page and not blank.
        add(blockType, blockType, labels.value(blockType, blockType));
    }
    return blocks;
}

}  // namespace tessarine::LocalInsightsSpec
