/*
 * Gives each settings page its raw value, heading and icon name, and holds the one page waiting to
 * be shown. Raw values are the form QML sees: the singleton turns them into the enum on the way in
 * and back on the way out. The waiting page sits in a single process-wide slot behind the free
 * functions and the singleton, so a page set from C++ is the one QML takes.
 */
#include "settings/SettingsPage.h"

#include <QVariantMap>

namespace tessarine {

QString toString(SettingsPage page) {
    switch (page) {
        case SettingsPage::General:
            return QStringLiteral("general");
        case SettingsPage::ModelsAI:
            return QStringLiteral("modelsAI");
        case SettingsPage::Transcription:
            return QStringLiteral("transcription");
        case SettingsPage::MCP:
            return QStringLiteral("mcp");
    }
    // Reached only by a value cast from outside the enumerators; with no default case, compilers
    // can warn when a new page is left out.
    return {};
}

std::optional<SettingsPage> settingsPageFromString(QStringView raw) {
    // Searching through toString keeps both directions in step: "mcp" finds its page, "MCP" finds
    // none.
    for (SettingsPage page : allSettingsPages)
        if (toString(page) == raw)
            return page;
    return std::nullopt;
}

QString title(SettingsPage page) {
    switch (page) {
        case SettingsPage::General:
            return QStringLiteral("General");
        case SettingsPage::ModelsAI:
            return QStringLiteral("Models & AI");
        case SettingsPage::Transcription:
            return QStringLiteral("Transcription");
        case SettingsPage::MCP:
            return QStringLiteral("MCP");
    }
    return {};
}

QString symbolName(SettingsPage page) {
    switch (page) {
        case SettingsPage::General:
            return QStringLiteral("gearshape");
        case SettingsPage::ModelsAI:
            return QStringLiteral("sparkles");
        case SettingsPage::Transcription:
            return QStringLiteral("waveform");
        case SettingsPage::MCP:
            return QStringLiteral("puzzlepiece.extension");
    }
    return {};
}

namespace SettingsPages {
namespace {
std::optional<SettingsPage>& pending() {
    // Built on first use, so it does not depend on the initialization order of other statics.
    static std::optional<SettingsPage> page;
    return page;
}
}  // namespace

void setPending(std::optional<SettingsPage> page) {
    pending() = page;
}

std::optional<SettingsPage> takePending() {
    // Reads and empties the slot in one step; a second take finds nothing until a page is set
    // again.
    return std::exchange(pending(), std::nullopt);
}

}  // namespace SettingsPages

QVariantList SettingsPagesSingleton::pages() const {
    QVariantList list;
    for (SettingsPage page : allSettingsPages)
        list.append(QVariantMap{{u"page"_qs, toString(page)},
                                {u"title"_qs, title(page)},
                                {u"symbol"_qs, symbolName(page)}});
    return list;
}

void SettingsPagesSingleton::setPending(const QString& page) const {
    SettingsPages::setPending(settingsPageFromString(page));
}

QString SettingsPagesSingleton::takePending() const {
    return toString(SettingsPages::takePending().value_or(SettingsPage::General));
}

}  // namespace tessarine

#include "moc_SettingsPage.cpp"
