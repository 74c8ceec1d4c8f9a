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
    // In the dark the card colour is all but the sidebar's own.
    color: Theme.dark ? Theme.inset : Theme.cardBg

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
        // Code and copy link share a line while both fit (the wider of the link's two titles, so a
        // click does not move the code); otherwise the link goes under the code, which wraps
        // anywhere rather than being cut.
        Item {
            id: codeRow
            readonly property real linkWidth: Math.max(copyTitle.advanceWidth, copiedTitle.advanceWidth)
            readonly property bool oneLine: codeWidth.advanceWidth + 6 + linkWidth <= width
            width: parent.width
            height: oneLine ? Math.max(codeText.height, copyButton.height) : codeText.height + 2 + copyButton.height
            TextMetrics { id: codeWidth; font: codeText.font; text: root.code }
            TextMetrics { id: copyTitle; font: copyButton.font; text: L10n.text("複製") }
            TextMetrics { id: copiedTitle; font: copyButton.font; text: L10n.text("已複製") }
            TextEdit {
                id: codeText
                objectName: "code"
                width: codeRow.oneLine ? parent.width - codeRow.linkWidth - 6 : parent.width
                y: codeRow.oneLine ? (parent.height - height) / 2 : 0
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.WrapAnywhere
                text: root.code
                font.pixelSize: 12
                font.family: "monospace"
                color: Theme.muted
                Accessible.role: Accessible.StaticText
                Accessible.name: L10n.text("裝置代碼") + " " + root.code
            }
            LinkButton {
                id: copyButton
                objectName: "copyCode"
                x: codeRow.oneLine ? parent.width - width : 0
                y: codeRow.oneLine ? (parent.height - height) / 2 : codeText.height + 2
                size: 12
                text: root.copied ? L10n.text("已複製") : L10n.text("複製")
                // Beside other pages' "複製": what it copies.
                Accessible.description: L10n.text("裝置代碼")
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
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
