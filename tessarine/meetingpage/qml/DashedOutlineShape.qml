import QtQuick
import QtQuick.Shapes
import Tessarine

// The shape a DashedOutline loads: its stroke reads the outline (its parent) for colour, width,
// dashes and corners.
Shape {
    id: shape
    readonly property Item outline: parent
    ShapePath {
        strokeColor: shape.outline ? shape.outline.color : "transparent"
        strokeWidth: shape.outline ? shape.outline.lineWidth : 1
        fillColor: "transparent"
        capStyle: ShapePath.FlatCap
        strokeStyle: ShapePath.DashLine
        // Qt counts dashes in line widths.
        dashPattern: shape.outline ? [shape.outline.dash[0] / shape.outline.lineWidth,
                                      shape.outline.dash[1] / shape.outline.lineWidth] : [1, 1]
        PathSvg {
            path: shape.outline ? FrameworkDiagrams.outlinePath(shape.width, shape.height,
                                                                shape.outline.circle ? Math.min(shape.width, shape.height) / 2
                                                                                     : shape.outline.radius,
                                                                shape.outline.lineWidth) : ""
        }
    }
}
