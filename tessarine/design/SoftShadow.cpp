#include "design/SoftShadow.h"

#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tessarine::design {

namespace {

// What an image was made for: a node keeps it and is rebuilt only when it changes.
struct Look {
    QSizeF points;
    QSize size;
    qreal radius = 0, blur = 0;
    QRgb color = 0;
    bool hollow = false;
    bool operator==(const Look&) const = default;
};

// Nine image parts, kept for the node's life: a new look changes their texture and places
// rather than replacing them, since the software renderer repaints the area a removed part
// covered only where another part lies (the page's background would keep the old shadow).
class ShadowNode : public QSGNode {
public:
    explicit ShadowNode(QQuickWindow* window) {
        for (QSGImageNode*& part : parts) {
            part = window->createImageNode();
            part->setFiltering(QSGTexture::Linear);
            part->setOwnsTexture(false);
            appendChildNode(part);
        }
    }
    ~ShadowNode() override {
        // The parts are deleted after this; they never reach their texture again.
        delete texture;
    }
    // Shows `image` on the parts, the old texture released once none shows it.
    void show(QQuickWindow* window, const QImage& image) {
        QSGTexture* next = window->createTextureFromImage(image);
        for (QSGImageNode* part : parts)
            part->setTexture(next);
        delete texture;
        texture = next;
    }

    Look look;
    QSGImageNode* parts[9] = {};
    QSGTexture* texture = nullptr;
};

// One pass of a normalised kernel along rows (`step` 1) or columns (`step` the row length).
void convolve(const std::vector<float>& in, std::vector<float>& out, int width, int height,
              const std::vector<float>& kernel, bool alongRows) {
    const int half = int(kernel.size() / 2);
    const int length = alongRows ? width : height;
    const int lines = alongRows ? height : width;
    for (int line = 0; line < lines; ++line) {
        for (int i = 0; i < length; ++i) {
            float sum = 0;
            for (int k = -half; k <= half; ++k) {
                const int j = i + k;
                if (j < 0 || j >= length)
                    continue;
                sum += kernel[std::size_t(k + half)] *
                       in[std::size_t(alongRows ? line * width + j : j * width + line)];
            }
            out[std::size_t(alongRows ? line * width + i : i * width + line)] = sum;
        }
    }
}

}  // namespace

SoftShadow::SoftShadow(QQuickItem* parent) : QQuickItem(parent) {
    setFlag(ItemHasContents);
}

void SoftShadow::setColor(const QColor& value) {
    if (value == color_)
        return;
    color_ = value;
    changed();
}

void SoftShadow::setRadius(qreal value) {
    if (qFuzzyCompare(value, radius_))
        return;
    radius_ = value;
    changed();
}

void SoftShadow::setBlur(qreal value) {
    if (qFuzzyCompare(value, blur_))
        return;
    blur_ = value;
    changed();
}

void SoftShadow::setHollow(bool value) {
    if (value == hollow_)
        return;
    hollow_ = value;
    changed();
}

void SoftShadow::changed() {
    Q_EMIT shadowChanged();
    update();
}

void SoftShadow::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        update();
}

int SoftShadow::reach(qreal blur, qreal scale) {
    return std::isfinite(blur) && blur > 0 ? int(std::ceil(1.5 * blur * scale)) : 0;
}

QImage SoftShadow::render(QSize size, qreal radius, qreal blur, const QColor& color) {
    const int margin = reach(blur, 1);
    const int width = size.width() + 2 * margin, height = size.height() + 2 * margin;
    if (size.isEmpty())
        return {};
    QImage coverage(width, height, QImage::Format_Alpha8);
    coverage.fill(0);
    {
        QPainter painter(&coverage);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        const qreal r = std::clamp<qreal>(radius, 0, std::min(size.width(), size.height()) / 2.0);
        painter.drawRoundedRect(QRectF(margin, margin, size.width(), size.height()), r, r);
    }
    std::vector<float> a(std::size_t(width) * std::size_t(height));
    for (int y = 0; y < height; ++y) {
        const uchar* line = coverage.constScanLine(y);
        for (int x = 0; x < width; ++x)
            a[std::size_t(y * width + x)] = line[x] / 255.0f;
    }
    const double sigma = blur / 2;
    if (sigma >= 0.25) {
        std::vector<float> kernel(std::size_t(2 * margin + 1));
        float total = 0;
        for (int k = -margin; k <= margin; ++k) {
            const float w = float(std::exp(-(k * k) / (2 * sigma * sigma)));
            kernel[std::size_t(k + margin)] = w;
            total += w;
        }
        for (float& w : kernel)
            w /= total;
        std::vector<float> b(a.size());
        convolve(a, b, width, height, kernel, true);
        convolve(b, a, width, height, kernel, false);
    }
    QImage out(width, height, QImage::Format_ARGB32_Premultiplied);
    const float alpha = float(color.alphaF());
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int level = std::clamp(
                int(std::lround(a[std::size_t(y * width + x)] * alpha * 255.0f)), 0, 255);
            line[x] = qPremultiply(qRgba(color.red(), color.green(), color.blue(), level));
        }
    }
    return out;
}

QSGNode* SoftShadow::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    QQuickWindow* w = window();
    const qreal scale = w ? w->effectiveDevicePixelRatio() : 1;
    const QSize pixels(int(std::lround(width() * scale)), int(std::lround(height() * scale)));
    auto* node = static_cast<ShadowNode*>(old);
    if (!w || pixels.isEmpty() || color_.alpha() == 0) {
        // Kept, drawing nothing, for the same reason the parts are kept.
        if (node) {
            node->look = {};
            for (QSGImageNode* part : node->parts)
                part->setRect(QRectF());
        }
        return node;
    }
    const qreal radius = std::clamp<qreal>(radius_, 0, std::min(width(), height()) / 2) * scale;
    const Look look{
        QSizeF(width(), height()), pixels, radius, blur_ * scale, color_.rgba(), hollow_};
    if (node && node->look == look)
        return node;
    if (!node)
        node = new ShadowNode(w);
    node->look = look;

    const int margin = reach(blur_, scale);
    const qreal m = margin / scale;
    const QRectF target(-m, -m, width() + 2 * m, height() + 2 * m);

    // A corner and the blur round it, then a few lines of straight edge past the reach of the
    // corner's curve: the edges and the middle are stretched from the middle one of those, whose
    // neighbours (which a smooth stretch blends in) are the same, so the card's height changes
    // no pixel of its sides.
    constexpr int straight = 2;
    const int corner = int(std::ceil(radius)) + 2 * margin + straight;
    const int whole = 2 * corner + 1;
    if (pixels.width() + 2 * margin < whole || pixels.height() + 2 * margin < whole) {
        const QImage image = render(pixels, radius, look.blur, color_);
        node->show(w, image);
        node->parts[0]->setSourceRect(QRectF(QPointF(0, 0), image.size()));
        node->parts[0]->setRect(target);
        for (int i = 1; i < 9; ++i)
            node->parts[i]->setRect(QRectF());
        return node;
    }
    node->show(w, render(QSize(whole - 2 * margin, whole - 2 * margin), radius, look.blur, color_));
    const qreal c = corner / scale;
    const qreal xs[] = {target.left(), target.left() + c, target.right() - c, target.right()};
    const qreal ys[] = {target.top(), target.top() + c, target.bottom() - c, target.bottom()};
    const int us[] = {0, corner, corner + 1, whole};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            QSGImageNode* part = node->parts[row * 3 + col];
            part->setSourceRect(
                QRectF(us[col], us[row], us[col + 1] - us[col], us[row + 1] - us[row]));
            part->setRect(
                row == 1 && col == 1 && hollow_
                    ? QRectF()
                    : QRectF(QPointF(xs[col], ys[row]), QPointF(xs[col + 1], ys[row + 1])));
        }
    }
    return node;
}

}  // namespace tessarine::design
