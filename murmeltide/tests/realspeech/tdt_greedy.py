"""A plain greedy token-and-duration decode over the set's Decoder and joint: the reference run
of the test that compares the converted modules with the eager ones, and of the benchmark."""

import torch


def greedy(modules, settings, encoder, length):
    """The tokens decoded from `length` frames of `encoder` [1, hidden, T], with their
    probabilities; at most 10 tokens in a row on one frame."""
    h = torch.zeros(settings.decoder_layers, 1, settings.decoder_hidden)
    c = torch.zeros_like(h)
    one = torch.tensor([1], dtype=torch.int32)
    step, h, c = modules["decoder"](torch.tensor([[settings.blank]], dtype=torch.int32), one, h, c)
    t, tokens, probabilities, emitted = 0, [], [], 0
    while t < length:
        token, probability, duration = modules["joint"](encoder[:, :, t:t + 1], step)
        token, duration = int(token), int(duration)
        if token != settings.blank:
            tokens.append(token)
            probabilities.append(float(probability))
            step, h, c = modules["decoder"](torch.tensor([[token]], dtype=torch.int32), one, h, c)
            emitted += 1
            if duration == 0 and emitted < 10:
                continue
        emitted = 0
        t += max(duration, 1)
    return tokens, torch.tensor(probabilities)
