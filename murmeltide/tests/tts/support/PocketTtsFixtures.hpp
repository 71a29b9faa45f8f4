#pragma once

// A generated PocketTTS repository: the english pack for every placement and the Mimi encoder,
// in the hub's layout, with TorchScript stand-ins whose arithmetic shows what passed through.
//
// The stand-ins keep their bookkeeping in head 0 of the key cache, position by position:
//   channel 0  content (text rows, voice rows, the voice snapshot); the transformer output is
//              latent / 2 + (sum of channel 0) / 100 in every one of its 32 groups
//   channel 1  end hint: the text's digit d ends speech once the chunk has taken d steps
//   channel 2  one mark per flow step
//   channel 3  failure marker ("#"): the flow step fails
//   channel 4  "~": the end logit is exactly -4.0;  channel 5  "^": it is NaN
// Every value they store is exact in half precision, so the three placements agree exactly.
// The Mimi decoder puts a running frame counter in sample 0, the latent in samples 1-32 and its
// previous two latents' first values after them.

#include <filesystem>
#include <string>
#include <vector>

namespace murmeltide::testing {

struct PocketTtsFixtureOptions {
    // Leaves the flow step's end-of-speech output out of the gpu model's description.
    bool flowStepWithoutEos = false;
};

// Writes "<repository>/v2.1/english" and "<repository>/mimi_encoderv2.mlmodelc"; the repository
// is the hub's "pocket-tts" folder. Returns the language root.
std::filesystem::path writePocketTtsRepository(const std::filesystem::path& repository,
                                               const PocketTtsFixtureOptions& options = {});

// The pack's stateful model alone, its generate outputs under the given names.
void writePocketTtsStateModel(const std::filesystem::path& folder, const std::string& latentOutput,
                              const std::string& eosOutput);

// The pieces of the fixture tokenizer, in id order.
const std::vector<std::string>& pocketTtsPieces();

}  // namespace murmeltide::testing
