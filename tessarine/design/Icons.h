#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <span>

namespace tessarine::design {

// Symbol names used throughout the views ("mic.fill", "chevron.right", ...) drawn with the
// Material Icons font: one table, shared by every view.
struct IconEntry {
    QStringView symbol;
    QStringView material;  // the icon's name in the Material Icons font
    char16_t codepoint;
};

namespace Icons {
std::span<const IconEntry> table();
// The glyph of a symbol (one character of the icon font); a neutral dot for unknown names.
QString glyph(QStringView symbol);
bool contains(QStringView symbol);
QString fontFamily();  // "Material Icons"
// Makes the icon font available to the process (the system copy, else the application's).
void registerFont();
}  // namespace Icons

class IconsSingleton : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Icons)
    QML_SINGLETON
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
public:
    using QObject::QObject;
    QString fontFamily() const { return Icons::fontFamily(); }
    Q_INVOKABLE QString glyph(const QString& symbol) const { return Icons::glyph(symbol); }
};

}  // namespace tessarine::design
