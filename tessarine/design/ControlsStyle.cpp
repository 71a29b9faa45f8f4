#include "design/ControlsStyle.h"

#include <QQuickStyle>
#include <QString>

namespace tessarine::design {

void useControlsStyle() {
    QQuickStyle::setStyle(QStringLiteral("Basic"));
}

}  // namespace tessarine::design
