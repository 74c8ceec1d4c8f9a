import QtQuick
import Shuojian.Common

// One sidebar entry: symbol, title, and the "新" badge while due; clickable over its whole width.
Item {
    id: root
    property string title
    property string glyph
    property bool selected: false
    property bool badge: false
    signal clicked()

    implicitHeight: label.implicitHeight + 18
    activeFocusOnTab: true
    Keys.onPressed: event => { if (KeyPress.activates(event)) root.clicked() }

    Rectangle {
        anchors.fill: parent
        radius: 9
        // In the dark the card colour is all but the sidebar's own; the selected entry needs more.
        color: root.selected ? (Theme.dark ? Theme.segmentOn : Theme.cardBg) : "transparent"
    }
    Row {
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10
        // The symbols come from another font than the title, with other line metrics: centring
        // both boxes on the row keeps the symbol level with its title.
        Text {
            objectName: "glyph"
            width: 18
            anchors.verticalCenter: parent.verticalCenter
            horizontalAlignment: Text.AlignHCenter
            textFormat: Text.PlainText
            text: root.glyph
            font.pixelSize: 15
            color: root.selected ? Theme.accent : Theme.text
        }
        Text {
            id: label
            objectName: "title"
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: L10n.text(root.title)
            font.pixelSize: 15
            font.bold: root.selected
            color: Theme.text
            width: Math.min(implicitWidth, root.width - 12 - 28 - 10 - (badgeBox.visible ? badgeBox.width + 10 : 0) - 12)
            elide: Text.ElideRight
        }
        Rectangle {
            id: badgeBox
            objectName: "badge"
            visible: root.badge
            anchors.verticalCenter: parent.verticalCenter
            width: badgeText.implicitWidth + 10
            height: badgeText.implicitHeight + 2
            radius: 4
            color: Theme.accent
            Text {
                id: badgeText
                anchors.centerIn: parent
                textFormat: Text.PlainText
                text: L10n.text("新")
                font.pixelSize: 10
                font.weight: Font.Black
                color: "white"
            }
        }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: root.clicked()
    }
    FocusRing { gap: 2; baseRadius: 9 }
    Accessible.role: Accessible.Button
    Accessible.name: label.text
    Accessible.onPressAction: root.clicked()
}
