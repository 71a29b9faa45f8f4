#include "app/WindowLogs.h"

#include <QAbstractItemModel>
#include <QDateTime>
#include <QEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>

#include <atomic>
#include <memory>

#include "foundation/Log.h"

namespace tessarine {

namespace {

QQuickItem* findNamed(QQuickItem* item, QStringView name) {
    if (!item)
        return nullptr;
    if (item->objectName() == name && item->isVisible())
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findNamed(child, name))
            return found;
    return nullptr;
}

QQuickItem* bubbleOf(QQuickItem* row) {
    QQuickItem* bubble = findNamed(row, u"transcriptBubble");
    return bubble ? bubble : findNamed(row, u"highlightedBubble");
}

// Every caption line of the transcript card's list in order, and which of them lie wholly
// inside the list's viewport. Empty when no transcript card is open.
QJsonObject captionsOn(QQuickWindow& window) {
    QQuickItem* list = findNamed(window.contentItem(), u"transcriptLines");
    if (!list)
        return {};
    QJsonArray lines;
    if (auto* model = list->property("model").value<QAbstractItemModel*>()) {
        const QHash<int, QByteArray> roles = model->roleNames();
        const int id = roles.key("lineId", -1), speaker = roles.key("speaker", -1),
                  text = roles.key("text", -1);
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex at = model->index(row, 0);
            lines.append(QJsonArray{model->data(at, id).toString(),
                                    model->data(at, speaker).toString(),
                                    model->data(at, text).toString()});
        }
    }
    QJsonArray whole;
    if (const auto* flick = list->property("contentItem").value<QQuickItem*>()) {
        for (QQuickItem* row : flick->childItems()) {
            if (!row->isVisible() || !row->property("lineId").isValid())
                continue;
            QQuickItem* bubble = bubbleOf(row);
            if (!bubble)
                continue;
            const QRectF box =
                bubble->mapRectToItem(list, QRectF(0, 0, bubble->width(), bubble->height()));
            if (box.top() >= -0.5 && box.bottom() <= list->height() + 0.5)
                whole.append(row->property("lineId").toString());
        }
    }
    return {{u"lines"_qs, lines}, {u"whole"_qs, whole}};
}

}  // namespace

bool WindowLog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Show)
        return false;
    auto* window = qobject_cast<QQuickWindow*>(watched);
    // One mark per kind of log, so that both can watch the same window.
    const QByteArray mark = QByteArrayLiteral("_tessarineWatched_") + metaObject()->className() +
                            QByteArray::number(quintptr(this));
    if (!window || window->property(mark.constData()).toBool())
        return false;
    window->setProperty(mark.constData(), true);
    watch(*window);
    return false;
}

void FrameLog::watch(QQuickWindow& window) {
    const QString name = window.objectName().isEmpty()
                             ? QString::fromLatin1(window.metaObject()->className())
                             : window.objectName();
    // Swapped on the render thread; the line is written on this one.
    connect(
        &window, &QQuickWindow::frameSwapped, this,
        [name] { logLine(u"Frames", name + QStringLiteral(" swapped a frame")); },
        Qt::QueuedConnection);
}

void CaptionLog::watch(QQuickWindow& window) {
    // Taken on the render thread as the frame is swapped, read on this one with the scene as it
    // was synchronised for that frame (the GUI thread waits for the sync, not for the swap).
    auto swappedAt = std::make_shared<std::atomic<qint64>>(0);
    connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [swappedAt] { swappedAt->store(QDateTime::currentMSecsSinceEpoch()); },
        Qt::DirectConnection);
    auto last = std::make_shared<QJsonObject>();
    auto toggleAt = std::make_shared<QPoint>();
    QQuickWindow* shown = &window;
    connect(
        &window, &QQuickWindow::frameSwapped, this,
        [shown, swappedAt, last, toggleAt] {
            // Where the recording page's transcript toggle is on the screen, for the run to
            // open the card with a click.
            if (QQuickItem* toggle = findNamed(shown->contentItem(), u"transcriptToggle")) {
                const QPoint at =
                    toggle->mapToGlobal(QPointF(toggle->width() / 2, toggle->height() / 2))
                        .toPoint();
                if (at != *toggleAt) {
                    *toggleAt = at;
                    logLine(u"Captions", QStringLiteral("toggle %1 %2").arg(at.x()).arg(at.y()));
                }
            }
            QJsonObject now = captionsOn(*shown);
            if (now == *last)
                return;
            *last = now;
            logLine(u"Captions",
                    QString::number(swappedAt->load()) + u' ' +
                        QString::fromUtf8(QJsonDocument(now).toJson(QJsonDocument::Compact)));
        },
        Qt::QueuedConnection);
}

}  // namespace tessarine
