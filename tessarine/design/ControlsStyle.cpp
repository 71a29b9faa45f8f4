#include "design/ControlsStyle.h"

#include <QtGlobal>

namespace tessarine::design {

// The environment variable rather than QQuickStyle: that would link the controls' library into
// the executable, which a launch loads only after the first frame.
void useControlsStyle() {
    qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
}

}  // namespace tessarine::design
