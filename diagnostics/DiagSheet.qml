import QtQuick
import QtQuick.Controls.Basic as Controls
import QtQuick.Templates as T
import Shuojian.Common

// The report sheet: exactly what will be sent, the send button, and after a send the report code
// to quote. Everything it shows comes from the flow (DiagFlow); the report's texts are plain text.
Item {
    id: root
    property QtObject flow
    // "寫信說明狀況" after a sent report: the page resets the flow, then opens the mail.
    signal mailRequested()

    readonly property string phase: flow ? String(flow.phaseName) : "idle"
    readonly property bool sending: phase === "sending"
    readonly property bool done: phase === "done"
    // The heading shown; a screen reader names the sheet (a dialog) by it.
    readonly property string heading: done ? L10n.text("已送出") : L10n.text("將送出以下資料")

    width: 440
    implicitWidth: 440
    implicitHeight: frame.implicitHeight + 48

    Column {
        id: frame
        x: 24
        y: 24
        width: root.width - 48
        spacing: 12

        // The form: what will be sent, then the send button.
        Column {
            id: form
            objectName: "form"
            visible: !root.done
            width: parent.width
            spacing: 12

            Text {
                objectName: "formTitle"
                textFormat: Text.PlainText
                text: root.heading
                font.pixelSize: 17
                font.weight: Font.Black
                color: Theme.text
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Column {
                objectName: "rows"
                visible: root.flow && root.flow.hasReport
                width: parent.width
                spacing: 6
                Repeater {
                    model: root.flow && root.flow.hasReport ? root.flow.rowLines : []
                    delegate: Row {
                        objectName: "row" + index
                        width: parent.width
                        spacing: 8
                        Text {
                            id: bullet
                            textFormat: Text.PlainText
                            text: "•"
                            font.pixelSize: 13
                            color: Theme.text
                        }
                        Text {
                            objectName: "rowText"
                            width: parent.width - bullet.width - 8
                            wrapMode: Text.Wrap
                            textFormat: Text.PlainText
                            text: modelData
                            font.pixelSize: 13
                            color: Theme.text
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }
                }
            }
            Rectangle {
                objectName: "uploadBox"
                visible: root.flow && root.flow.hasReport
                width: parent.width
                height: 110
                radius: 8
                color: Theme.inset
                clip: true
                Flickable {
                    id: scroller
                    anchors.fill: parent
                    anchors.margins: 8
                    contentWidth: width
                    contentHeight: upload.implicitHeight
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    Controls.ScrollBar.vertical: Controls.ScrollBar {
                        policy: Controls.ScrollBar.AlwaysOn
                    }
                    TextEdit {
                        id: upload
                        objectName: "uploadText"
                        width: scroller.width - 10
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.WrapAnywhere
                        textFormat: TextEdit.PlainText
                        text: root.flow ? root.flow.uploadText : ""
                        font.family: "monospace"
                        font.pixelSize: 10
                        color: Theme.muted
                        selectionColor: Theme.accent
                        selectedTextColor: Theme.onAccent
                        // A Tab stop, so the keyboard can scroll what will be sent: the arrow and
                        // page keys move the box.
                        activeFocusOnTab: true
                        Accessible.role: Accessible.EditableText
                        Accessible.readOnly: true
                        Accessible.name: L10n.text("將送出以下資料")
                        // A text edit takes Esc before the sheet's shortcut sees it.
                        Keys.onEscapePressed: if (!root.sending) root.flow.cancel()
                        Keys.onPressed: event => {
                            const line = font.pixelSize * 1.4
                            const move = { [Qt.Key_Up]: -line, [Qt.Key_Down]: line, [Qt.Key_PageUp]: -scroller.height, [Qt.Key_PageDown]: scroller.height }
                            if (move[event.key] === undefined)
                                return
                            scroller.contentY = Math.max(0, Math.min(scroller.contentHeight - scroller.height, scroller.contentY + move[event.key]))
                            event.accepted = true
                        }
                    }
                }
                FocusRing { visible: upload.activeFocus; gap: -1; baseRadius: 8 }
            }
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: L10n.text("不含語音、文字或你輸入的內容。")
                font.pixelSize: 13
                color: Theme.text
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: L10n.text("約 30 天後自動刪除。")
                font.pixelSize: 13
                color: Theme.muted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "failText"
                visible: root.phase === "failed"
                width: parent.width
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: root.flow ? root.flow.failText : ""
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: Theme.accent
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Item {
                width: parent.width
                height: formButtons.height + 6
                Row {
                    id: formButtons
                    y: 6
                    anchors.right: parent.right
                    spacing: 10
                    SecondaryButton {
                        objectName: "cancelButton"
                        anchors.verticalCenter: parent.verticalCenter
                        title: L10n.text("取消")
                        enabled: !root.sending
                        opacity: root.sending ? 0.45 : 1
                        onAction: root.flow.cancel()
                    }
                    FaceButton {
                        id: sendButton
                        objectName: "sendButton"
                        anchors.verticalCenter: parent.verticalCenter
                        title: root.phase === "failed" ? L10n.text("再試一次") : L10n.text("送出")
                        enabled: !root.sending
                        opacity: root.sending ? 0.45 : 1
                        onAction: root.flow.send()
                    }
                }
                Spinner {
                    objectName: "progress"
                    anchors.verticalCenter: formButtons.verticalCenter
                    x: 0
                    visible: root.sending
                }
            }
        }

        // The result: the report code to quote.
        Column {
            objectName: "result"
            visible: root.done
            width: parent.width
            spacing: 12

            Text {
                textFormat: Text.PlainText
                text: L10n.text("已送出")
                font.pixelSize: 17
                font.weight: Font.Black
                color: Theme.text
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Rectangle {
                width: parent.width
                height: code.implicitHeight + 28
                radius: 10
                color: Theme.cardBg
                border.color: Theme.accent
                border.width: 1.5
                TextEdit {
                    id: code
                    objectName: "code"
                    anchors.centerIn: parent
                    readOnly: true
                    selectByMouse: true
                    textFormat: TextEdit.PlainText
                    text: root.flow ? root.flow.code : ""
                    font.family: "monospace"
                    font.pixelSize: 34
                    font.weight: Font.Black
                    color: Theme.text
                    selectionColor: Theme.accent
                    selectedTextColor: Theme.onAccent
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: L10n.text("請記下這組代碼，寫信時一併告訴我們。")
                font.pixelSize: 13
                color: Theme.muted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Item {
                id: resultRow
                width: parent.width
                // The done button goes under the other two where the three do not fit on one line.
                readonly property bool stacked: resultButtons.width + 10 + doneButton.width > width
                height: stacked ? resultButtons.height + 6 + 10 + doneButton.height : resultButtons.height + 6
                Row {
                    id: resultButtons
                    y: 6
                    spacing: 10
                    SecondaryButton {
                        objectName: "copyButton"
                        anchors.verticalCenter: parent.verticalCenter
                        title: root.flow && root.flow.copied ? L10n.text("已複製") : L10n.text("複製代碼")
                        onAction: root.flow.copyCode()
                    }
                    SecondaryButton {
                        objectName: "writeMailButton"
                        anchors.verticalCenter: parent.verticalCenter
                        title: L10n.text("寫信說明狀況")
                        onAction: {
                            root.flow.reset();
                            root.mailRequested();
                        }
                    }
                }
                FaceButton {
                    id: doneButton
                    objectName: "doneButton"
                    anchors.right: parent.right
                    y: resultRow.stacked ? resultButtons.y + resultButtons.height + 10
                                         : resultButtons.y + (resultButtons.height - height) / 2
                    title: L10n.text("完成")
                    onAction: root.flow.reset()
                }
            }
        }
    }

    // The keyboard on the sheet's way forward: "送出" (or "再試一次") on the form, "完成" on the
    // result. Called as the sheet opens and at each change of phase while it shows.
    function takeFocus() {
        if (phase === "done")
            doneButton.forceActiveFocus(Qt.TabFocusReason)
        else if (phase === "preview" || phase === "failed")
            sendButton.forceActiveFocus(Qt.TabFocusReason)
    }
    onPhaseChanged: if (visible) takeFocus()

    // Esc cancels (a send in flight stays); Return finishes a sent report.
    Shortcut {
        sequence: "Esc"
        enabled: root.visible && !root.sending
        onActivated: root.flow.cancel()
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: root.visible && root.done
        onActivated: root.flow.reset()
    }
}
