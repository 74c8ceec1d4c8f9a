import QtQuick
import Shuojian.Common

// Shown while the permissions monitor asks for a repair: what happened, three steps, and the
// actions: the desktop's settings, a copyable command that switches accessibility on, re-check.
// Where the hotkey cannot read the keyboards for want of a group (a Wayland session), it says how
// to join the group instead: the command, then logging out and in.
AlertCard {
    id: root
    property QtObject perm
    property QtObject actions
    property bool copied: false
    readonly property bool keyboardGroup: perm ? (!!perm.listenCommand && perm.listenBad === true && perm.ax === true) : false
    readonly property string repairCommand: keyboardGroup ? String(perm.listenCommand)
                                                          : perm && perm.repairCommand ? String(perm.repairCommand) : ""

    Text {
        width: parent.width
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        text: L10n.text("說箋需要重新確認權限")
        font.pixelSize: 16
        font.weight: Font.Black
        color: Theme.text
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Text {
        width: parent.width
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        text: root.keyboardGroup
              ? L10n.text("說箋要能讀取鍵盤，才聽得到按兩下 Control：請把你的帳號加入 input 群組，再登出、重新登入。")
              : L10n.text("說箋換了新的安全簽章，系統需要你再允許一次：麥克風、語音辨識、輔助使用。若設定裡已是開啟但還是不能用，請先用「−」移除說箋，再重新加入。")
        font.pixelSize: 13
        color: Theme.muted
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    // What the group lets: the user should know before joining it.
    Text {
        objectName: "groupCaveat"
        visible: root.keyboardGroup
        width: parent.width
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        text: L10n.text("加入 input 群組後，你帳號下的每個程式都能讀到你按的每一個鍵。")
        font.pixelSize: 13
        color: Theme.text
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Column {
        width: parent.width
        spacing: 4
        topPadding: 4
        bottomPadding: 4
        Repeater {
            model: root.keyboardGroup
                   ? ["1. 按「複製修復指令」，貼到終端機執行（會問你的密碼）。", "2. 登出，再重新登入。"]
                   : ["1. 打開系統設定，到「輔助使用」（和「麥克風」）。", "2. 先把「說箋」按「−」移除，再按「+」加入。", "3. 回到這裡按「重新檢查」。"]
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: L10n.text(modelData)
                font.pixelSize: 14
                color: Theme.text
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
    Flow {
        width: parent.width
        spacing: 10
        Repeater {
            // No settings pane grants a group.
            model: root.keyboardGroup ? [["copyCommand", "複製修復指令"], ["recheck", "重新檢查"]]
                                      : [["openSettings", "打開系統設定"], ["copyCommand", "複製修復指令"], ["recheck", "重新檢查"]]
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
                // Beside the hotkey warning's "重新檢查" on the same page: what this one checks.
                Accessible.description: modelData[0] === "recheck" ? L10n.text("說箋需要重新確認權限") : ""
                Accessible.onPressAction: root.run(modelData[0])
                activeFocusOnTab: true
                Keys.onPressed: event => { if (KeyPress.activates(event)) root.run(modelData[0]) }
                FocusRing { baseRadius: 8 }
            }
        }
    }
    SettingsMissNote {
        objectName: "repairSettingsNote"
        perm: root.perm
        keys: ["ax", "mic"]
    }
    Text {
        objectName: "copiedNote"
        visible: root.copied
        width: parent.width
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        text: root.keyboardGroup ? L10n.text("已複製，貼到終端機執行後登出、重新登入")
                                 : L10n.text("已複製，貼到終端機執行後重開說箋")
        font.pixelSize: 12
        color: Theme.muted
        Accessible.role: Accessible.StaticText
        Accessible.name: text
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
