"""NVIDIA's Parakeet TDT recognisers (FastConformer encoder, LSTM prediction network, TDT joint)
from the publisher's checkpoint, as the set of Preprocessor, Encoder, Decoder, JointDecision
and vocabulary this build loads."""

# The checkpoint in the publisher's transformers layout: configuration, the preprocessor's
# settings, the tokenizer (for the vocabulary) and the weights.
FILES = ["config.json", "processor_config.json", "tokenizer.json", "model.safetensors"]


def files(joint=None):
    return list(FILES)
