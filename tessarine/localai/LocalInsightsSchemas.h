#pragma once

// The JSON schemas that end the system texts of a private-mode insights run: the model's reply
// must follow them. The order of the keys is part of the text sent, so the schemas are ordered
// JSONValue objects written with encodeJSON (foundation/JSONValue.h). Within a property the keys
// come as "type", "enum", "description"; an object schema lists "type", "description",
// "properties", "required"; the item object of an array "type", "required", "properties".

#include <QList>

#include "foundation/JSONValue.h"
#include "localai/LocalInsightsTaxonomy.h"

namespace tessarine::LocalInsightsSpec {

// The classification reply: "meeting_type" (one of the twelve types), "meeting_role" (one of
// the fifteen roles or null), "confidence" and "rationale". Built once.
const JSONValue& classificationSchema();
// The agenda-setting section of the analysis reply. Built once.
const JSONValue& agendaSettingSchema();
// The meeting-close section of the analysis reply, with its action items. Built once.
const JSONValue& meetingCloseSchema();

// The role-specific blocks: at most one item per requested analysis ("maxItems" 1 when none is
// requested), the ids limited to the requested ones, in their order.
JSONValue dynamicBlocksSchema(const QList<DynamicBlockSpec>& specs);
// The recommendations, the same for every call.
JSONValue recommendationsSchema();
// The analysis reply: the agenda and close sections only when requested, then the dynamic
// blocks and the recommendations.
JSONValue analysisSchema(const QList<DynamicBlockSpec>& specs, bool includeAgenda,
                         bool includeClose);

}  // namespace tessarine::LocalInsightsSpec
