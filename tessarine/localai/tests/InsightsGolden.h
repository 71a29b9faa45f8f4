#pragma once

// Shared by the insights tests that compare whole texts with the files under golden/.

#include <gtest/gtest.h>

#include <QFile>
#include <QList>
#include <QString>

#include "localai/LocalInsightsTaxonomy.h"

namespace tessarine::LocalInsightsSpec::golden_texts {

// The exact text of a golden file (no line break at its end).
inline QString golden(const char* name) {
    QFile f(QStringLiteral(LOCAL_INSIGHTS_GOLDEN_DIR "/") + QString::fromLatin1(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return QString::fromUtf8(f.readAll());
}

inline QList<DynamicBlockSpec> specsOf(const char* type, const char* role) {
    return dynamicBlockSpecs(QString::fromUtf8(type), QString::fromUtf8(role));
}

}  // namespace tessarine::LocalInsightsSpec::golden_texts
