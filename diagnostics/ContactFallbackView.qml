import QtQuick
import Shuojian.Common

// The window shown when no mail program takes the feedback mail: the support address, the
// identifying lines and the suggested subject, each ready to copy. Its texts are plain text.
Rectangle {
    id: root
    // The fallback's state (ContactFallback): address, subject, diagnostics, the copied flags.
    property QtObject model

    width: 440
    implicitWidth: 440
    implicitHeight: column.implicitHeight + 48
    height: implicitHeight
    color: Theme.windowBg

    // Escape closes the window, as it closes the sheets.
    Shortcut {
        sequence: "Esc"
        onActivated: if (root.Window.window) root.Window.window.close()
    }

    Column {
        id: column
        x: 24
        y: 24
        width: root.width - 48
        spacing: 12

        Text {
            objectName: "title"
            width: parent.width
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: L10n.text("找不到郵件 App")
            font.pixelSize: 22
            font.weight: Font.Black
            color: Theme.text
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: L10n.text("請用任何信箱寄信到下面這個地址：")
            font.pixelSize: 13
            color: Theme.muted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Rectangle {
            width: parent.width
            height: address.implicitHeight + 20
            radius: 10
            color: Theme.cardBg
            border.color: Theme.accent
            border.width: 1.5
            TextEdit {
                id: address
                objectName: "address"
                x: 14
                y: 10
                width: parent.width - 28
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                textFormat: TextEdit.PlainText
                text: root.model ? root.model.address : ""
                font.pixelSize: 18
                font.weight: Font.Black
                color: Theme.text
                selectionColor: Theme.accent
                selectedTextColor: Theme.onAccent
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
        Row {
            width: parent.width
            spacing: 10
            FaceButton {
                objectName: "copyMailButton"
                width: (parent.width - 10) / 2
                title: root.model && root.model.copiedMail ? L10n.text("已複製") : L10n.text("複製信箱")
                fontSize: 14
                fontWeight: Font.Bold
                padH: 0
                padV: 9
                radius: 9
                onAction: root.model.copyMail()
            }
            FaceButton {
                objectName: "copyDiagButton"
                width: (parent.width - 10) / 2
                title: root.model && root.model.copiedDiag ? L10n.text("已複製") : L10n.text("複製診斷資訊")
                fontSize: 14
                fontWeight: Font.Bold
                padH: 0
                padV: 9
                radius: 9
                fill: Theme.cardBg
                textColor: Theme.accent
                outline: Theme.accent
                outlineWidth: 1.5
                onAction: root.model.copyDiag()
            }
        }
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: L10n.text("診斷資訊：App、裝置代碼、電腦型號、系統版本、介面語言與診斷代碼。\n不含任何聽寫內容。貼到信裡即可。")
            font.pixelSize: 12
            color: Theme.muted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        TextEdit {
            objectName: "subject"
            width: parent.width
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.PlainText
            text: L10n.text("主旨建議寫：%@", [root.model ? root.model.subject : ""])
            font.pixelSize: 13
            color: Theme.text
            selectionColor: Theme.accent
            selectedTextColor: Theme.onAccent
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
