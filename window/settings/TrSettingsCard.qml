import QtQuick
import Shuojian.Common

// The output languages the tray icon steps through; only while the service offers translation.
Item {
    id: root
    property QtObject model
    readonly property bool on: model ? model.on : false
    width: parent ? parent.width : 0
    height: on ? card.implicitHeight : 0
    visible: on

    Card {
        id: card
        Row {
            spacing: 8
            Text { textFormat: Text.PlainText; text: L10n.text("輸出語言"); font.pixelSize: 15; font.weight: Font.Black; color: Theme.text; Accessible.role: Accessible.Heading; Accessible.name: text }
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: beta.implicitWidth + 14
                height: beta.implicitHeight + 4
                radius: 6
                color: Theme.accent
                Text { id: beta; anchors.centerIn: parent; textFormat: Text.PlainText; text: "BETA"; font.pixelSize: 10; font.weight: Font.Black; color: "white" }
            }
        }
        Text { width: parent.width; wrapMode: Text.Wrap; textFormat: Text.PlainText; text: L10n.text("左鍵點選單列圖示，依序切換這裡勾選的項目"); font.pixelSize: 12; color: Theme.muted; Accessible.role: Accessible.StaticText; Accessible.name: text }
        Text { objectName: "trCount"; textFormat: Text.PlainText; text: L10n.plural("已勾 %@ 項", root.model ? root.model.count : 0); font.pixelSize: 13; font.bold: true; color: Theme.muted; Accessible.role: Accessible.StaticText; Accessible.name: text }
        Rectangle {
            width: parent.width
            height: rows.implicitHeight
            radius: 10
            color: "transparent"
            border.color: Theme.cardBorder
            clip: true
            Column {
                id: rows
                width: parent.width
                Repeater {
                    model: root.model ? root.model.rows : []
                    Column {
                        width: rows.width
                        Rectangle {
                            objectName: "tr_" + modelData.code
                            width: parent.width
                            height: Math.max(40, rowContent.implicitHeight + 12)
                            color: modelData.checked ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.12) : "transparent"
                            Row {
                                id: rowContent
                                x: 10
                                width: parent.width - 20
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 10
                                Rectangle {
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: 18
                                    height: 18
                                    radius: 4
                                    color: modelData.checked ? Theme.accent : "transparent"
                                    border.color: modelData.checked ? Theme.accent : Theme.checkOff
                                    border.width: 1.5
                                    Symbol { anchors.centerIn: parent; visible: modelData.checked; name: "checkmark"; size: 10; color: "white" }
                                }
                                Column {
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: parent.width - 28 - 10 - tag.width - 10
                                    spacing: 1
                                    Text { width: parent.width; elide: Text.ElideRight; textFormat: Text.PlainText; text: modelData.orig ? L10n.text("原文") : modelData.name; font.pixelSize: 14; font.bold: modelData.checked; color: Theme.text }
                                    Text { visible: modelData.orig; width: parent.width; elide: Text.ElideRight; textFormat: Text.PlainText; text: L10n.text("說什麼寫什麼，不翻譯"); font.pixelSize: 12; color: Theme.muted }
                                }
                                Rectangle {
                                    id: tag
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: Math.max(34, tagText.implicitWidth + 12)
                                    height: tagText.implicitHeight + 2
                                    radius: 6
                                    color: modelData.checked ? Theme.accent : Theme.inset
                                    Text { id: tagText; anchors.centerIn: parent; textFormat: Text.PlainText; text: modelData.tag; font.pixelSize: 12; font.bold: true; color: modelData.checked ? "white" : Theme.muted }
                                }
                            }
                            MouseArea { anchors.fill: parent; onClicked: root.model.toggle(modelData.code) }
                            Accessible.role: Accessible.CheckBox
                            Accessible.checked: modelData.checked
                            Accessible.name: modelData.orig ? L10n.text("原文") : modelData.name
                            Accessible.description: modelData.orig ? L10n.text("說什麼寫什麼，不翻譯") : ""
                            Accessible.onToggleAction: root.model.toggle(modelData.code)
                            Accessible.onPressAction: root.model.toggle(modelData.code)
                            activeFocusOnTab: true
                            Keys.onPressed: event => { if (KeyPress.activates(event)) root.model.toggle(modelData.code) }
                            // Inside the row: the list's rounded frame clips what reaches out of it.
                            FocusRing { gap: -2; baseRadius: 4 }
                        }
                        Divider { visible: index < (root.model ? root.model.rows.length : 0) - 1 }
                    }
                }
            }
        }
        Rectangle {
            objectName: "trFooter"
            readonly property var f: root.model ? root.model.footer : ({})
            width: parent.width
            height: footerText.implicitHeight + (f.success ? 16 : 0)
            radius: 10
            color: f.success ? Qt.rgba(Theme.success.r, Theme.success.g, Theme.success.b, 0.12) : "transparent"
            Text {
                id: footerText
                objectName: "trFooterText"
                x: parent.f.success ? 12 : 0
                y: parent.f.success ? 8 : 0
                width: parent.width - 2 * x
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: parent.f.key ? L10n.text(parent.f.key, parent.f.args) : ""
                font.pixelSize: parent.f.success ? 14 : 13
                font.bold: parent.f.success === true
                color: parent.f.success ? Theme.success : Theme.muted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
