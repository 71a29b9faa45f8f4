#pragma once

#include <QByteArray>
#include <functional>

class QQuickItem;

namespace tessarine::design {

// An item of Qt Quick's own types made by a C++ item for its own content, with no QML of its
// own around it: `source` is a QML document of one object holding the values every such part
// shares, `set` gives the rest before the part completes (a text then lays itself out once, with
// its final font, text and width). The part is a child of `owner` (which deletes it) shown in
// `parent`, made in the owner's context; null when the owner has no engine. One component per
// source and engine, made with the first part that needs it.
QQuickItem* makePart(QQuickItem& owner, QQuickItem* parent, const QByteArray& source,
                     const std::function<void(QQuickItem*)>& set = {});

}  // namespace tessarine::design
