import QtQuick
import Shuojian.Common

// The offer of a newer version on the My page, until dismissed with "稍後".
Item {
    id: root
    property QtObject updates
    readonly property bool shows: updates ? (updates.available === true && updates.dismissed !== true) : false
    width: parent ? parent.width : 0
    height: shows ? card.implicitHeight : 0
    visible: shows

    AlertCard {
        id: card
        Row {
            width: parent.width
            spacing: 12
            Rectangle {
                width: 34
                height: 34
                radius: 17
                color: Theme.accent
                Text { anchors.centerIn: parent; textFormat: Text.PlainText; text: "↑"; font.pixelSize: 16; font.bold: true; color: "white" }
            }
            Column {
                width: parent.width - 46
                spacing: 4
                Text {
                    objectName: "updateTitle"
                    width: parent.width
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    text: root.updates && root.updates.newVersion !== "" ? L10n.text("有新版本 %@，立即更新", [root.updates.newVersion]) : L10n.text("立即更新")
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    color: Theme.text
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    width: parent.width
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    text: L10n.text("修好一些小問題，用起來更順。")
                    font.pixelSize: 13
                    color: Theme.muted
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
        Row {
            spacing: 10
            PrimaryButton {
                objectName: "updateNow"
                title: L10n.text("立即更新")
                onAction: if (root.updates) root.updates.checkNow()
            }
            SecondaryButton {
                objectName: "later"
                title: L10n.text("稍後")
                onAction: if (root.updates) root.updates.dismissed = true
            }
        }
        Text {
            visible: root.updates ? root.updates.postponedForRecording === true : false
            width: parent.width
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: L10n.text("錄音中不會更新，說完話才會安裝。")
            font.pixelSize: 12
            color: Theme.muted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
