import QtQuick
import QtQuick.Controls.Basic
import Shuojian.Common

// The test dictation: the box the text is dictated into, the four checks and the result line.
// `model` is a TryItOnce. The box takes the keyboard focus when the view is shown, so the dictated
// text is delivered into it.
Column {
    id: root
    property QtObject model
    // Set where the hotkey cannot read the keyboards: the command that lets it.
    property string keyboardCommand
    // Set where the hotkey reads the keyboards and there is none.
    property bool noKeyboard: false
    width: parent ? parent.width : 700
    spacing: 14

    Column {
        spacing: 6
        Text {
            textFormat: Text.PlainText
            text: L10n.text("試一次")
            font.pixelSize: 26
            font.weight: Font.Black
            color: Theme.text
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            textFormat: Text.PlainText
            text: L10n.text("一次確認熱鍵、麥克風、辨識、放字都正常。")
            font.pixelSize: 15
            color: Theme.muted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Card {
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: L10n.text("點一下下面的框，按兩下 Control，說「測試一下」。")
            font.pixelSize: 15
            font.bold: true
            color: Theme.text
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Rectangle {
            width: parent.width
            height: 100
            radius: 10
            color: Theme.cardBg
            border.color: Theme.accent
            border.width: 2
            FocusRing { visible: box.activeFocus; baseRadius: 10 }
            ScrollView {
                anchors.fill: parent
                anchors.margins: 2
                // A focus scope: a screen reader would hear it as a second focused object (a
                // panel) around the box. The box alone is the focused one.
                Accessible.ignored: true
                TextArea {
                    id: box
                    objectName: "testBox"
                    padding: 8
                    font.pixelSize: 18
                    color: Theme.text
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    background: null
                    text: root.model ? root.model.text : ""
                    onTextChanged: if (root.model && root.model.text !== text) root.model.text = text
                    Accessible.name: L10n.text("試一次")
                    // Tab leaves the box (a text area would type it): the box is a stop, not a trap.
                    Keys.onTabPressed: event => nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                    Keys.onBacktabPressed: event => nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                }
            }
        }
    }

    Card {
        Row {
            id: checks
            width: parent.width
            readonly property var labels: [L10n.text("熱鍵"), L10n.text("麥克風"), L10n.text("辨識"), L10n.text("放進游標")]
            readonly property var ticks: root.model ? [root.model.hot, root.model.mic, root.model.asr, root.model.placed]
                                                    : [false, false, false, false]
            // Equal free space before, between and after the four checks.
            readonly property real marksWidth: {
                let w = 0
                for (let i = 0; i < marksRepeater.count; ++i)
                    w += marksRepeater.itemAt(i) ? marksRepeater.itemAt(i).implicitWidth : 0
                return w
            }
            readonly property real gap: Math.max(0, (width - marksWidth) / 5)
            Item { width: checks.gap; height: 1 }
            Row {
                id: marks
                spacing: checks.gap
                Repeater {
                    id: marksRepeater
                    model: 4
                    Row {
                        spacing: 8
                        // One check to a screen reader: its label and whether it ticked.
                        Accessible.role: Accessible.CheckBox
                        Accessible.name: checks.labels[index]
                        Accessible.checked: checks.ticks[index]
                        CheckMark {
                            objectName: "check" + index
                            on: checks.ticks[index]
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            textFormat: Text.PlainText
                            text: checks.labels[index]
                            font.pixelSize: 14
                            color: Theme.text
                        }
                    }
                }
            }
        }
    }

    Text {
        objectName: "resultLine"
        width: parent.width
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        font.pixelSize: 13
        color: Theme.muted
        text: {
            switch (root.model ? root.model.result : 0) {
            case 0: return root.noKeyboard
                           ? L10n.text("按兩下 Control 還沒啟動：找不到可以聽的鍵盤。接上鍵盤後就會自動開始，不用重開說箋。")
                           : root.keyboardCommand !== ""
                           ? L10n.text("按兩下 Control 還沒啟動：說箋讀不到鍵盤。請在終端機執行 %@，再登出、重新登入。", [root.keyboardCommand])
                           : L10n.text("按兩下 Control 沒反應？確認「輔助使用」已打勾，或系統聽寫跳出來搶了（上一頁）。")
            case 1: return L10n.text("沒收到聲音？確認麥克風權限，或換一支麥克風。")
            case 2: return L10n.text("等一下辨識結果…；沒網路會在浮條上說明。")
            case 3: return L10n.text("全部正常！設定都在右上角選單列的麥克風圖示裡。")
            default: return L10n.text("辨識好了但字沒進框：到「輔助使用」把說箋關掉再打開一次。")
            }
        }
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    // Once placed in the window (a Loader parents its item after completion).
    Component.onCompleted: Qt.callLater(box.forceActiveFocus)
}
