#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QStringView>
#include <QVariantList>

#include <array>
#include <optional>

namespace tessarine {

// The pages of the settings window, in the order it lists them.
enum class SettingsPage { General, ModelsAI, Transcription, MCP };

inline constexpr std::array allSettingsPages{SettingsPage::General, SettingsPage::ModelsAI,
                                             SettingsPage::Transcription, SettingsPage::MCP};

// "general", "modelsAI", "transcription", "mcp"; exact, case-sensitive.
QString toString(SettingsPage page);
std::optional<SettingsPage> settingsPageFromString(QStringView raw);
// "General", "Models & AI", "Transcription", "MCP".
QString title(SettingsPage page);
// The symbol of its sidebar row: "gearshape", "sparkles", "waveform", "puzzlepiece.extension".
QString symbolName(SettingsPage page);

// The page to show when the settings window next appears; the window takes (and clears) it.
namespace SettingsPages {
void setPending(std::optional<SettingsPage> page);
std::optional<SettingsPage> takePending();
}  // namespace SettingsPages

// The pages for QML: `SettingsPages.pages`, `SettingsPages.setPending("mcp")`.
class SettingsPagesSingleton : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(SettingsPages)
    QML_SINGLETON
    // {page (raw value), title, symbol} of every page, in order.
    Q_PROPERTY(QVariantList pages READ pages CONSTANT)

public:
    using QObject::QObject;
    QVariantList pages() const;
    // An unknown raw value clears the pending page.
    Q_INVOKABLE void setPending(const QString& page) const;
    // The raw value of the pending page, taken and cleared; "general" when none waits.
    Q_INVOKABLE QString takePending() const;
};

}  // namespace tessarine
