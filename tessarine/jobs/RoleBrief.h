#pragma once

#include <QString>

// The role brief's text functions of the job page: the "Role Brief" section picked out of a
// brief, and the web-research markup (cite elements, footnote markers, heading anchors) taken out
// for display. Pure; callable from any thread.
namespace tessarine::JobDetailView {

// Cite elements unwrapped to their inner text, footnote markers ("[^id]") deleted.
QString stripCitations(const QString& text);
// Markdown for rendering: stripCitations, then every anchor ("{#id}") with the white space
// before it deleted; not trimmed.
QString cleanBriefMarkdown(const QString& markdown);
// Plain text: cleanBriefMarkdown, then every "#", "*" and "`" deleted, then trimmed.
QString cleanRoleBrief(const QString& markdown);
// The trimmed body of the first level 1-3 heading whose whole text is `title` (any letter case),
// up to the next level 1-3 heading with text or the end; the markdown unchanged without one.
QString sectionBody(const QString& title, const QString& markdown);
QString roleBriefSection(const QString& markdown);
// `brief` with the "Role Brief" section's body replaced by `section` (the Edit draft saved back
// whole); the section itself when the brief has no such heading.
QString spliceRoleBriefSection(const QString& brief, const QString& section);

}  // namespace tessarine::JobDetailView
