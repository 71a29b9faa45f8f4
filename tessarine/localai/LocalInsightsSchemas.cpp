#include "localai/LocalInsightsSchemas.h"

namespace tessarine::LocalInsightsSpec {

namespace {

using Members = std::vector<JSONValue::Member>;

JSONValue property(const char* type, const char* description) {
    return JSONValue::object({{u"type"_qs, type}, {u"description"_qs, description}});
}

JSONValue enumProperty(const char* type, JSONValue values, const char* description) {
    return JSONValue::object(
        {{u"type"_qs, type}, {u"enum"_qs, std::move(values)}, {u"description"_qs, description}});
}

JSONValue strings(std::initializer_list<const char*> texts) {
    std::vector<JSONValue> elements(texts.begin(), texts.end());
    return JSONValue::array(std::move(elements));
}

// The item object of an array schema.
JSONValue itemObject(JSONValue required, Members properties) {
    return JSONValue::object({{u"type"_qs, "object"},
                              {u"required"_qs, std::move(required)},
                              {u"properties"_qs, JSONValue::object(std::move(properties))}});
}

}  // namespace

const JSONValue& classificationSchema() {
    static const JSONValue schema = [] {
        std::vector<JSONValue> roles;
        for (const QString& role : meetingRoles())
            roles.emplace_back(role);
        roles.emplace_back(nullptr);
        return JSONValue::object({
            {u"type"_qs, "object"},
            {u"properties"_qs,
             JSONValue::object({
                 {u"meeting_type"_qs,
                  enumProperty(
                      "string", jsonStringArray(meetingTypes()),
                      "Classify the meeting based on transcript content and structure. Use "
                      "'interview' when "
                      "the user is being interviewed or interviewing a candidate; 'one_on_one' for "
                      "manager/report or peer check-ins; 'standup' for short status updates; "
                      "'weekly_team_meeting' for recurring team syncs; 'all_hands' for broad "
                      "audience "
                      "company/team updates; 'sales_call' for selling to or qualifying a prospect; "
                      "'customer_meeting' for account management or customer success "
                      "conversations; "
                      "'pipeline_review' for reviewing deal/opportunity pipeline; "
                      "'onboarding_call' for "
                      "onboarding a customer or user; 'research' for user/customer discovery or "
                      "research "
                      "interviews; 'brainstorm' for open-ended ideation; 'general' as a default "
                      "when none "
                      "of the above clearly fit.")},
                 {u"meeting_role"_qs,
                  JSONValue::object({
                      {u"type"_qs, strings({"string", "null"})},
                      {u"enum"_qs, JSONValue::array(std::move(roles))},
                      {u"description"_qs,
                       "Classify the USER's role in the meeting. Valid roles by meeting_type: "
                       "interview = "
                       "interviewer or interviewee; one_on_one = manager or report; standup = "
                       "facilitator "
                       "or participant; weekly_team_meeting = facilitator or participant; "
                       "all_hands = "
                       "presenter or attendee; sales_call = seller or prospect; customer_meeting = "
                       "account_owner or customer; pipeline_review = presenter or reviewer; "
                       "onboarding_call = onboarder or customer; research = researcher or "
                       "participant; "
                       "brainstorm = facilitator or participant. Use null when meeting_type is "
                       "'general' "
                       "or the user's role is unclear."},
                  })},
                 {u"confidence"_qs, property("number", "Classification confidence from 0 to 1.")},
                 {u"rationale"_qs, property("string", "Brief rationale for the classification.")},
             })},
            {u"required"_qs, strings({"meeting_type", "meeting_role", "confidence", "rationale"})},
        });
    }();
    return schema;
}

const JSONValue& agendaSettingSchema() {
    static const JSONValue schema = JSONValue::object({
        {u"type"_qs, "object"},
        {u"description"_qs, "Analysis of whether and how an agenda was set for the meeting"},
        {u"properties"_qs,
         JSONValue::object({
             {u"had_agenda"_qs,
              property("boolean", "Whether an agenda or clear purpose was stated")},
             {u"timestamp"_qs,
              property("number", "Timestamp in seconds when the agenda was set (0 if no agenda)")},
             {u"agenda_text"_qs,
              property("string", "The text where the agenda/purpose was stated (empty if none)")},
             {u"clarity"_qs, enumProperty("string", strings({"clear", "implicit", "none"}),
                                          "How clearly the agenda was communicated")},
             {u"assessment"_qs,
              enumProperty("string", strings({"strong", "present", "weak", "missing"}),
                           "Overall assessment of agenda setting")},
             {u"coaching_note"_qs,
              property("string", "Brief coaching feedback about agenda setting (1-2 sentences)")},
         })},
        {u"required"_qs, strings({"had_agenda", "clarity", "assessment", "coaching_note"})},
    });
    return schema;
}

const JSONValue& meetingCloseSchema() {
    static const JSONValue schema = JSONValue::object({
        {u"type"_qs, "object"},
        {u"description"_qs, "Analysis of how the meeting was wrapped up"},
        {u"properties"_qs,
         JSONValue::object({
             {u"had_summary"_qs,
              property("boolean", "Whether a summary or recap was provided at the end")},
             {u"had_action_items"_qs,
              property("boolean", "Whether specific action items were stated")},
             {u"had_next_steps"_qs,
              property("boolean", "Whether next steps or follow-up was discussed")},
             {u"close_timestamp"_qs,
              property(
                  "number",
                  "Timestamp in seconds when the closing/wrap-up began (0 if no clear close)")},
             {u"close_text"_qs,
              property("string", "The text where the meeting wrap-up occurred (empty if none)")},
             {u"action_items"_qs,
              JSONValue::object({
                  {u"type"_qs, "array"},
                  {u"description"_qs, "List of action items mentioned"},
                  {u"items"_qs,
                   itemObject(
                       strings({"text", "timestamp"}),
                       {{u"text"_qs, property("string", "The action item text")},
                        {u"timestamp"_qs,
                         property("number", "Timestamp when the action item was mentioned")}})},
              })},
             {u"assessment"_qs,
              enumProperty("string", strings({"strong", "adequate", "weak", "abrupt"}),
                           "Overall assessment of meeting close")},
             {u"coaching_note"_qs,
              property("string", "Brief coaching feedback about meeting close (1-2 sentences)")},
         })},
        {u"required"_qs, strings({"had_summary", "had_action_items", "had_next_steps",
                                  "action_items", "assessment", "coaching_note"})},
    });
    return schema;
}

JSONValue dynamicBlocksSchema(const QList<DynamicBlockSpec>& specs) {
    QStringList ids;
    for (const DynamicBlockSpec& requested : specs)
        ids.append(requested.id);
    const qsizetype maxItems = specs.isEmpty() ? 1 : specs.size();

    JSONValue evidence = JSONValue::object({
        {u"type"_qs, "array"},
        {u"description"_qs,
         "Up to two short evidence moments from the user speech. Empty only if not_applicable."},
        {u"maxItems"_qs, 2},
        {u"items"_qs,
         itemObject(
             strings({"timestamp", "quote", "takeaway"}),
             {{u"timestamp"_qs, property("number", "Timestamp in seconds. Use 0 if unavailable.")},
              {u"quote"_qs,
               property("string", "Short quote or close paraphrase from the user speech.")},
              {u"takeaway"_qs,
               property("string",
                        "Why this moment matters for the block, written in the second "
                        "person addressing the user as \"you\".")}})},
    });
    JSONValue item = itemObject(
        strings({"id", "title", "assessment", "score", "summary", "evidence", "next_step"}),
        {
            {u"id"_qs, enumProperty("string", jsonStringArray(ids), "Requested dynamic block id.")},
            {u"title"_qs,
             property("string", "Display title for the block. Use the requested block label.")},
            {u"assessment"_qs,
             enumProperty(
                 "string", strings({"strong", "solid", "mixed", "needs_work", "not_applicable"}),
                 "Overall assessment for this block. Use not_applicable only when the transcript "
                 "lacks enough user evidence.")},
            {u"score"_qs, JSONValue::object({
                              {u"type"_qs, strings({"number", "null"})},
                              {u"minimum"_qs, 1},
                              {u"maximum"_qs, 5},
                              {u"description"_qs,
                               "1-5 score for the user on this block, or null when assessment is "
                               "not_applicable."},
                          })},
            {u"summary"_qs,
             property("string",
                      "1-3 sentence analysis of what the user did and why it matters, written "
                      "in the second person addressing the user as \"you\".")},
            {u"evidence"_qs, std::move(evidence)},
            {u"next_step"_qs,
             property("string",
                      "A concrete next-step coaching suggestion for this block, written in the "
                      "second person addressing the user as \"you\".")},
        });
    return JSONValue::object({
        {u"type"_qs, "array"},
        {u"description"_qs,
         "Role-specific analysis blocks. Return one item for each requested block id, "
         "using only evidence from the user speech."},
        {u"minItems"_qs, 0},
        {u"maxItems"_qs, maxItems},
        {u"items"_qs, std::move(item)},
    });
}

JSONValue recommendationsSchema() {
    return JSONValue::object({
        {u"type"_qs, "array"},
        {u"description"_qs, "Personalized coaching recommendations based on the meeting analysis"},
        {u"items"_qs,
         itemObject(
             strings({"type", "priority", "title", "body", "style"}),
             {
                 {u"type"_qs, enumProperty("string",
                                           strings({"tip", "pattern", "progress", "affirmation",
                                                    "goalCheck", "insight"}),
                                           "The type of recommendation")},
                 {u"priority"_qs,
                  property("number", "Priority order (1 = highest priority, shown first)")},
                 {u"title"_qs,
                  property("string", "Short title for the recommendation (3-8 words)")},
                 {u"body"_qs, property("string", "The main recommendation text (1-2 sentences)")},
                 {u"icon"_qs, property("string",
                                       "SF Symbol name for the icon (e.g., \"lightbulb\", "
                                       "\"star.fill\", \"arrow.up.right\")")},
                 {u"style"_qs,
                  enumProperty("string", strings({"positive", "growth", "neutral", "warning"}),
                               "Visual style: positive (green), growth (blue), neutral (gray), "
                               "warning (orange)")},
                 {u"timestamp"_qs,
                  property("number",
                           "Optional timestamp in seconds to reference a specific moment. Omit "
                           "when the recommendation is not tied to a specific moment.")},
             })},
    });
}

JSONValue analysisSchema(const QList<DynamicBlockSpec>& specs, bool includeAgenda,
                         bool includeClose) {
    Members properties;
    std::vector<JSONValue> required;
    if (includeAgenda) {
        properties.emplace_back(u"agenda_setting"_qs, agendaSettingSchema());
        required.emplace_back("agenda_setting");
    }
    if (includeClose) {
        properties.emplace_back(u"meeting_close"_qs, meetingCloseSchema());
        required.emplace_back("meeting_close");
    }
    properties.emplace_back(u"dynamic_blocks"_qs, dynamicBlocksSchema(specs));
    required.emplace_back("dynamic_blocks");
    properties.emplace_back(u"recommendations"_qs, recommendationsSchema());
    required.emplace_back("recommendations");
    return JSONValue::object({
        {u"type"_qs, "object"},
        {u"properties"_qs, JSONValue::object(std::move(properties))},
        {u"required"_qs, JSONValue::array(std::move(required))},
    });
}

}  // namespace tessarine::LocalInsightsSpec
