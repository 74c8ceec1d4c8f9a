import QtQuick
import Shuojian.Common

// The application icon at `size` × `size` and the product name at 0.55 × size beside it.
Row {
    id: root
    property real size: 40
    spacing: 10

    Image {
        objectName: "icon"
        anchors.verticalCenter: parent.verticalCenter
        width: root.size
        height: root.size
        sourceSize.width: Math.ceil(root.size * 2)
        sourceSize.height: Math.ceil(root.size * 2)
        fillMode: Image.Stretch
        smooth: true
        source: "shuojian-icon.png"
    }
    Text {
        objectName: "title"
        anchors.verticalCenter: parent.verticalCenter
        textFormat: Text.PlainText
        text: L10n.text("說箋")
        font.pixelSize: root.size * 0.55
        font.weight: Font.ExtraBold
        color: Theme.text
    }
}
