// libFuzzer target for the language model's replies in a private-mode insights run: any bytes as
// the reply text (read as UTF-8, the way the provider client reads it). Nothing may crash; the
// repairs give what they promise; a reply that reads maps onto a document within its limits,
// which the meeting page reads back as it was written; the filler-word count of the same text
// adds up.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "FuzzCheck.h"
#include "localai/LocalInsightsDecoding.h"
#include "localai/LocalInsightsFillerWords.h"

using namespace tessarine;
using namespace tessarine::LocalInsightsSpec;

namespace {

constexpr const char* target = "insights reply fuzzer";

void check(bool holds, const char* what) {
    if (!holds)
        fuzz::fault(target, what);
}

// Maps an analysis that was read onto a document and checks the limits that hold whatever the
// reply said.
void checkDocument(const RawAnalysis& analysis) {
    const QList<DynamicBlockSpec> specs =
        dynamicBlockSpecs(MeetingType::interview, MeetingRole::interviewee);
    // The blocks requested are an interview's, while the meeting is a sales call with the agenda
    // and the close switched on. One document thus exercises the dynamic blocks and both optional
    // sections.
    const MeetingInsightsResponse doc = makeInsightsResponse(
        analysis, std::nullopt, MeetingType::salesCall, MeetingRole::seller, specs, true, true);
    check(doc.dynamicBlocks.size() <= specs.size(), "more dynamic blocks than requested");
    for (const MeetingDynamicInsightBlock& block : doc.dynamicBlocks) {
        check(std::any_of(specs.begin(), specs.end(),
                          [&](const DynamicBlockSpec& s) { return s.id == block.id; }),
              "a dynamic block that was not requested");
        check(block.assessment != DynamicInsightAssessment::NotApplicable,
              "a not-applicable block kept");
        // A missing score is allowed; one that is present has to lie within the range even if the
        // reply gave a huge or negative number.
        check(!block.score || (*block.score >= 1 && *block.score <= 5), "a score outside 1 to 5");
        check(block.evidence.size() <= 2, "more than two evidence items");
        check(!block.title.trimmed().isEmpty(), "a block without a title");
    }
    check(doc.recommendations.size() <= 6, "more than six recommendations");
    // Neighbours with equal priority pass. Starting at 1 skips a list that is empty or holds one
    // entry.
    for (qsizetype i = 1; i < doc.recommendations.size(); ++i)
        check(doc.recommendations[i - 1].priority <= doc.recommendations[i].priority,
              "recommendations out of order");
    // The list is optional, so its presence is checked before the loop below dereferences it.
    check(doc.blocks && !doc.blocks->isEmpty() &&
              doc.blocks->first().id == InsightBlockType::recommendations,
          "the block list does not open with the recommendations");
    // The order numbers have to be 0, 1, 2 and so on, equal to the position in the list.
    for (qsizetype i = 0; i < doc.blocks->size(); ++i)
        check(doc.blocks->at(i).order == i, "a block out of its place");

    // A document that differs and one that cannot be read are separate faults. The decoder's
    // description is printed first, since the fault itself carries a fixed text.
    try {
        check(MeetingInsightsResponse::fromJson(doc.toJson()) == doc,
              "the document reads back differently");
    } catch (const DecodingError& error) {
        std::fprintf(stderr, "%s\n", error.description().toUtf8().constData());
        fuzz::fault(target, "the document does not read back");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The size is passed along, so the data needs no terminating zero and zero bytes inside it are
    // kept. Invalid sequences become replacement characters.
    const QString reply = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    // Finding no object is a valid outcome for arbitrary bytes; only a result that is given has to
    // keep its braces.
    if (const std::optional<QString> object = extractJSONObject(reply))
        check(object->startsWith(u'{') && object->endsWith(u'}'),
              "an extracted object without its braces");
    // Just the opening brace is checked: closing can leave a key without a value, so the result
    // need not be valid JSON.
    if (const std::optional<QString> closed = closeTruncatedJSON(reply))
        check(closed->startsWith(u'{'), "a closed object that does not open with a brace");
    check(removeTrailingCommas(reply).size() <= reply.size(), "comma removal made the text longer");

    (void)parseClassification(reply);
    if (const std::optional<RawAnalysis> analysis = parseAnalysis(reply))
        checkDocument(*analysis);

    const FillerWordsAnalysis fillers = fillerWordsSummary(reply, QStringLiteral("en_US"), 60);
    check(fillers.totalCount == fillers.instances.size(), "a filler count that does not add up");
    // A division by a zero duration or an overflow on the way to the rate would show up here.
    check(std::isfinite(fillers.countPerMinute), "a rate that is not finite");
    for (const FillerWordInstance& instance : fillers.instances)
        check(std::isfinite(instance.timestamp) && instance.timestamp >= 0,
              "a filler time that is not finite");
    // libFuzzer expects 0 for an input that was handled; faults are reported through check.
    return 0;
}
