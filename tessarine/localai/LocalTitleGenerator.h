#pragma once

// The private-mode title engine: one call to the model the user chose, over the shortened
// transcript. It holds no state, so calls may run at once from any task.

#include "shared/Summarizer.h"

namespace tessarine {

class LocalTitleGenerator final : public TitleGenerator {
public:
    // The model's errors pass through unchanged: the chain around this engine decides what
    // follows. A reply that cleans to nothing is no failure; it gives the default title of now.
    QCoro::Task<QString> generateTitle(QString transcript, CancellationToken token = {}) override;

    // The reply without surrounding white space, then without the quotes and full stops models
    // wrap titles in. White space uncovered by the second step stays; the length is not capped.
    static QString cleanedReply(const QString& reply);

    static const QString systemText;
};

}  // namespace tessarine
