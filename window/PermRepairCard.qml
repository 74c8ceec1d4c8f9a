import QtQuick
import Shuojian.Common

// Shown while the permissions monitor asks for a repair: what happened, three steps, and the
// actions: the desktop's settings, a copyable command that switches accessibility on, re-check.
AlertCard {
    id: root
    property QtObject perm
    property QtObject actions
    property bool copied: false
    readonly property string repairCommand: perm && perm.repairCommand ? String(perm.repairCommand) : ""

    Text {
        width: parent.width
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        text: L10n.text("說箋需要重新確認權限")
        font.pixelSize: 16
        font.weight: Font.Black
        color: Theme.text
    }
    Text {
        width: parent.width
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        text: L10n.text("說箋換了新的安全簽章，系統需要你再允許一次：麥克風、語音辨識、輔助使用。若設定裡已是開啟但還是不能用，請先用「−」移除說箋，再重新加入。")
        font.pixelSize: 13
        color: Theme.muted
    }
    Column {
        width: parent.width
        spacing: 4
        topPadding: 4
        bottomPadding: 4
        Repeater {
            model: ["1. 打開系統設定，到「輔助使用」（和「麥克風」）。", "2. 先把「說箋」按「−」移除，再按「+」加入。", "3. 回到這裡按「重新檢查」。"]
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: L10n.text(modelData)
                font.pixelSize: 14
                color: Theme.text
            }
        }
    }
    Flow {
        width: parent.width
        spacing: 10
        Repeater {
            model: [["openSettings", "打開系統設定"], ["copyCommand", "複製修復指令"], ["recheck", "重新檢查"]]
            Rectangle {
                objectName: modelData[0]
                width: label.implicitWidth + 24
                height: label.implicitHeight + 12
                radius: 8
                color: Theme.accent
                Text {
                    id: label
                    anchors.centerIn: parent
                    textFormat: Text.PlainText
                    text: L10n.text(modelData[1])
                    font.pixelSize: 13
                    font.bold: true
                    color: "white"
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: root.run(modelData[0])
                }
                Accessible.role: Accessible.Button
                Accessible.name: label.text
                Accessible.onPressAction: root.run(modelData[0])
            }
        }
    }
    Text {
        objectName: "copiedNote"
        visible: root.copied
        width: parent.width
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        text: L10n.text("已複製，貼到終端機執行後重開說箋")
        font.pixelSize: 12
        color: Theme.muted
    }

    function run(what) {
        if (what === "openSettings") {
            if (actions) actions.openSettings(perm && perm.axBad ? "ax" : "mic")
        } else if (what === "copyCommand") {
            if (actions) actions.copyText(repairCommand)
            copied = true
        } else if (actions) {
            actions.recheck()
        }
    }
}
