import QtQuick
import Shuojian.Common

// This computer's device code with a copy button; "已複製" stays until the card is made anew.
Rectangle {
    id: root
    property QtObject actions
    property bool copied: false
    readonly property string code: actions ? actions.deviceCode : ""

    implicitHeight: col.implicitHeight + 20
    radius: 10
    color: Theme.cardBg

    Column {
        id: col
        x: 10
        y: 10
        width: root.width - 20
        spacing: 4
        Text {
            textFormat: Text.PlainText
            text: L10n.text("裝置代碼")
            font.pixelSize: 12
            font.bold: true
            color: Theme.text
        }
        Item {
            width: parent.width
            height: Math.max(codeText.implicitHeight, copyButton.implicitHeight)
            TextEdit {
                id: codeText
                objectName: "code"
                width: parent.width - copyButton.width - 6
                anchors.verticalCenter: parent.verticalCenter
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.NoWrap
                clip: true
                text: root.code
                font.pixelSize: 12
                font.family: "monospace"
                color: Theme.muted
            }
            LinkButton {
                id: copyButton
                objectName: "copyCode"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                size: 12
                text: root.copied ? L10n.text("已複製") : L10n.text("複製")
                onAction: {
                    if (root.actions) root.actions.copyText(root.code)
                    root.copied = true
                }
            }
        }
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: L10n.text("回報問題時，請附上這組代碼")
            font.pixelSize: 10
            color: Theme.muted
        }
    }
}
