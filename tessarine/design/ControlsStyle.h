#pragma once

namespace tessarine::design {

// Sets the Qt Quick Controls style of this process to Basic, the style our own controls and
// looks are drawn over. Every view imports the plain QtQuick.Controls module, so this one call
// decides the look of every control, whichever screen is made first; another style named in the
// user's QT_QUICK_CONTROLS_STYLE is replaced. Call it before the first QML engine imports the
// controls.
void useControlsStyle();

}  // namespace tessarine::design
