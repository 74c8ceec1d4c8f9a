import QtQuick
import Shuojian.Common

// Last week's figures from the service: units with the growth badge, and two or three tiles.
Card {
    id: root
    property var card: ({})
    readonly property var tiles: card && card.tiles ? card.tiles : []

    Item {
        width: parent.width
        height: Math.max(title.implicitHeight, range.implicitHeight)
        Text {
            id: title
            textFormat: Text.PlainText
            text: L10n.text("上週成果")
            font.pixelSize: 15
            font.weight: Font.Black
            color: Theme.text
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            id: range
            objectName: "range"
            anchors.right: parent.right
            textFormat: Text.PlainText
            text: (root.card.from || "—") + "–" + (root.card.to || "—")
            font.pixelSize: 13
            color: Theme.muted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
    Row {
        spacing: 10
        width: parent.width
        Text {
            objectName: "units"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, parent.width - (badge.visible ? badge.width + 10 : 0))
            elide: Text.ElideRight
            textFormat: Text.PlainText
            text: L10n.plural("%@ 字", Number(root.card.units) || 0, [root.card.unitsText || "0"])
            font.pixelSize: 22
            font.weight: Font.Black
            color: Theme.text
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Rectangle {
            id: badge
            objectName: "growth"
            anchors.verticalCenter: parent.verticalCenter
            visible: Number(root.card.growth) >= 1
            width: badgeText.implicitWidth + 16
            height: badgeText.implicitHeight + 4
            radius: height / 2
            color: Qt.rgba(Theme.success.r, Theme.success.g, Theme.success.b, 0.12)
            Text {
                id: badgeText
                anchors.centerIn: parent
                textFormat: Text.PlainText
                text: L10n.text("比前一週 ↑%@%", [String(root.card.growth)])
                font.pixelSize: 12
                font.bold: true
                color: Theme.success
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
    Row {
        objectName: "tiles"
        width: parent.width
        spacing: 8
        Repeater {
            model: root.tiles
            Rectangle {
                objectName: "tile" + index
                width: (parent.width - 8 * (root.tiles.length - 1)) / Math.max(1, root.tiles.length)
                height: tileCol.implicitHeight + 20
                radius: 10
                color: Theme.inset
                Column {
                    id: tileCol
                    x: 10
                    y: 10
                    width: parent.width - 20
                    spacing: 3
                    Text {
                        width: parent.width
                        elide: Text.ElideRight
                        fontSizeMode: Text.HorizontalFit
                        minimumPixelSize: 10
                        textFormat: Text.PlainText
                        text: L10n.text(modelData.label)
                        font.pixelSize: 12
                        color: Theme.muted
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text + " " + tileValue.text
                    }
                    Text {
                        id: tileValue
                        objectName: "value"
                        width: parent.width
                        elide: Text.ElideRight
                        fontSizeMode: Text.HorizontalFit
                        minimumPixelSize: 10
                        textFormat: Text.PlainText
                        text: (modelData.parts || []).map(p => L10n.plural(p.key, Number(p.count))).join(" ")
                        font.pixelSize: 17
                        font.weight: Font.Black
                        color: modelData.accent ? Theme.accent : Theme.text
                    }
                }
            }
        }
    }
}
