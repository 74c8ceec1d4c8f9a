import QtQuick
import Shuojian.Common

// The help page: three steps (the last follows the end mode and the pause), five questions that
// open one at a time, and a footer with the version, the device code and the web page.
Column {
    id: root
    objectName: "helpPage"
    property QtObject settings
    property QtObject actions
    property int openQA: -1

    readonly property string endMode: settings ? settings.endMode : "both"
    readonly property int pause: settings ? settings.effectivePause : 2
    readonly property var questions: [
        ["按兩下 Control 沒反應？", "確認「系統設定 → 隱私權與安全性 → 輔助使用」裡說箋有打開；更新說箋後要關掉再打開一次。兩下要快，中間不要按別的鍵。"],
        ["字沒有放進去？", "游標要在可以打字的地方。真的放不進去時，結果仍在首頁「最近一句」，可以按複製。"],
        ["跳出的是 Mac 內建聽寫？", "到「系統設定 → 鍵盤 → 聽寫」把快捷鍵改成「關閉」。"],
        ["沒有網路時講的話會怎樣？", "會先存起來，連上網路後自動辨識，結果放進「我的 → 最近的聽寫」，可以複製。也可以按浮條上的「重送」馬上再試。"],
        ["更新後系統又問我權限或密碼？", "系統可能會再問一次麥克風與輔助使用，請重新允許。\n系統可能會問「說箋想使用儲存的機密資訊」，請輸入 Mac 登入密碼，並選「永遠允許」。\n選「永遠允許」可以保留你的裝置代碼與用量，不用重新開始。"]
    ]

    function endStep() {
        if (endMode === "ctrl")
            return [L10n.text("按一下 Control"), L10n.text("說完按一下 Control 就送出，字放進游標處。不要了：按 Esc。")]
        if (endMode === "pause")
            return [L10n.text("停一下"), L10n.plural("停 %@ 秒自動送出，字放進游標處。想馬上送：再按兩下 Control。不要了：按 Esc。", pause)]
        return [L10n.text("停一下"), L10n.plural("停 %@ 秒自動送出，字放進游標處。想馬上送：按一下 Control。不要了：按 Esc。", pause)]
    }

    spacing: 14

    Text { textFormat: Text.PlainText; text: L10n.text("使用說明"); font.pixelSize: 26; font.weight: Font.Black; color: Theme.text; Accessible.role: Accessible.Heading; Accessible.name: text }
    Text { textFormat: Text.PlainText; text: L10n.text("三步就會用。"); font.pixelSize: 14; color: Theme.muted; Accessible.role: Accessible.StaticText; Accessible.name: text }

    Repeater {
        model: [
            [L10n.text("按兩下 Control"), L10n.text("在任何可以打字的地方：LINE、郵件、備忘錄、瀏覽器。")],
            [L10n.text("說話"), L10n.text("畫面下方出現錄音條。中英混著講也可以，「嗯、那個」會自動拿掉。")],
            root.endStep()
        ]
        Row {
            objectName: "step" + (index + 1)
            width: root.width
            spacing: 16
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 44
                height: 44
                radius: 22
                color: Theme.accent
                Text { anchors.centerIn: parent; textFormat: Text.PlainText; text: String(index + 1); font.pixelSize: 20; font.weight: Font.Black; color: Theme.onAccent }
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 60
                spacing: 4
                Text { objectName: "stepTitle"; width: parent.width; wrapMode: Text.Wrap; textFormat: Text.PlainText; text: modelData[0]; font.pixelSize: 18; font.weight: Font.Black; color: Theme.text; Accessible.role: Accessible.Heading; Accessible.name: (index + 1) + ". " + text }
                Text { objectName: "stepText"; width: parent.width; wrapMode: Text.Wrap; textFormat: Text.PlainText; text: modelData[1]; font.pixelSize: 14; color: Theme.muted; Accessible.role: Accessible.StaticText; Accessible.name: text }
            }
        }
    }

    Column {
        width: parent.width
        spacing: 8
        Text { textFormat: Text.PlainText; text: L10n.text("常見問題"); font.pixelSize: 15; font.weight: Font.Black; color: Theme.text; Accessible.role: Accessible.Heading; Accessible.name: text }
        Repeater {
            model: root.questions
            Rectangle {
                id: qa
                objectName: "faq" + index
                readonly property bool open: root.openQA === index
                width: root.width
                height: qaCol.implicitHeight + 24
                radius: 10
                color: Theme.cardBg
                border.color: open ? Theme.accent : Theme.cardBorder
                border.width: 1
                Behavior on height { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
                Column {
                    id: qaCol
                    x: 14
                    y: 12
                    width: parent.width - 28
                    spacing: 8
                    Item {
                        width: parent.width
                        height: question.implicitHeight
                        Text {
                            id: question
                            width: parent.width - 28
                            wrapMode: Text.Wrap
                            textFormat: Text.PlainText
                            text: L10n.text(modelData[0])
                            font.pixelSize: 15
                            color: Theme.text
                        }
                        Text {
                            anchors.right: parent.right
                            textFormat: Text.PlainText
                            text: qa.open ? "⌄" : "›"
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                            color: Theme.accent
                        }
                        MouseArea {
                            objectName: "faqToggle"
                            anchors.fill: parent
                            onClicked: root.openQA = qa.open ? -1 : index
                        }
                        Accessible.role: Accessible.Button
                        Accessible.name: question.text
                        Accessible.checkable: true
                        Accessible.checked: qa.open
                        Accessible.onPressAction: root.openQA = qa.open ? -1 : index
                        activeFocusOnTab: true
                        Keys.onPressed: event => { if (KeyPress.activates(event)) root.openQA = qa.open ? -1 : index }
                        FocusRing { gap: 6; baseRadius: 4 }
                    }
                    Rectangle {
                        objectName: "answer"
                        visible: qa.open
                        width: parent.width
                        height: visible ? answer.implicitHeight + 20 : 0
                        radius: 8
                        color: Theme.inset
                        Text {
                            id: answer
                            x: 10
                            y: 10
                            width: parent.width - 20
                            wrapMode: Text.Wrap
                            lineHeight: 1.2
                            textFormat: Text.PlainText
                            text: L10n.text(modelData[1])
                            font.pixelSize: 14
                            color: Theme.muted
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }
                }
            }
        }
    }

    Item { width: 1; height: 12 }
    Column {
        objectName: "footer"
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 4
        Text {
            objectName: "versionLine"
            anchors.horizontalCenter: parent.horizontalCenter
            textFormat: Text.PlainText
            text: L10n.text("說箋") + "\u3000" + L10n.text("版本") + " " + (root.actions ? root.actions.appVersion : "")
            font.pixelSize: 13
            color: Theme.muted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 4
            // On the label's baseline: its script (Thai, CJK) has other, taller line metrics than
            // the monospaced code.
            Text { id: helpLabel; textFormat: Text.PlainText; text: L10n.text("裝置代碼"); font.pixelSize: 13; color: Theme.muted; Accessible.role: Accessible.StaticText; Accessible.name: text }
            TextEdit {
                objectName: "helpDeviceCode"
                anchors.baseline: helpLabel.baseline
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                readonly property string code: root.actions ? root.actions.deviceCode : ""
                text: code !== "" ? code : L10n.text("連線後顯示")
                font.pixelSize: 13
                font.family: "monospace"
                color: Theme.muted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            LinkButton {
                objectName: "copyHelpCode"
                anchors.baseline: helpLabel.baseline
                visible: root.actions ? root.actions.deviceCode !== "" : false
                text: L10n.text("複製")
                // Beside the sidebar's "複製" of the same code: which one this is.
                Accessible.description: L10n.text("頁尾的裝置代碼")
                onAction: root.actions.copyText(root.actions.deviceCode)
            }
        }
        LinkButton {
            objectName: "webLink"
            anchors.horizontalCenter: parent.horizontalCenter
            font.bold: false
            readonly property string url: root.actions ? root.actions.webPage : ""
            text: url.replace(/^https?:\/\//, "").replace(/\/$/, "")
            onAction: if (root.actions) root.actions.openUrl(url, "help.web")
        }
    }
    UnopenedLink {
        objectName: "webLinkUnopened"
        width: root.width
        links: root.actions ? root.actions.links : null
        place: "help.web"
    }
}
