// A stand-in for the native normalisation library, loaded into the test process on demand.
// Its normalisers wrap their input so a test can see which one ran and what it was given;
// a text starting with "null" makes them return null.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

int freed = 0;
std::map<std::string, std::string> rules;

char* wrap(const char* tag, const char* text) {
    if (std::strncmp(text, "null", 4) == 0)
        return nullptr;
    std::string out = std::string(tag) + "(" + text + ")";
    return strdup(out.c_str());
}

}  // namespace

extern "C" {

char* nemo_normalize(const char* text) {
    return wrap("N", text);
}
void nemo_free_string(char* text) {
    ++freed;
    std::free(text);
}
const char* nemo_version() {
    return "fixture-1.0";
}
int nemo_fixture_freed() {
    return freed;
}

#ifdef NEMO_FIXTURE_FULL
char* nemo_normalize_sentence(const char* text) {
    return wrap("S", text);
}
char* nemo_normalize_sentence_with_max_span(const char* text, std::int32_t span) {
    return wrap(("M" + std::to_string(span)).c_str(), text);
}
void nemo_add_rule(const char* spoken, const char* written) {
    rules[spoken] = written;
}
std::int32_t nemo_remove_rule(const char* spoken) {
    return static_cast<std::int32_t>(rules.erase(spoken));
}
void nemo_clear_rules() {
    rules.clear();
}
std::int32_t nemo_rule_count() {
    return static_cast<std::int32_t>(rules.size());
}
#endif
}
