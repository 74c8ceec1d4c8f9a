import QtQuick
import QtQuick.Controls.Basic as Controls
import QtQuick.Templates as T
import Shuojian.Common

// The contact page: the diagnostic report while the service has opened diagnostics for this
// device, the feedback mail always, and the recent report code to quote. The report sheet is a
// modal dialog shown while the report flow is anywhere but idle.
Item {
    id: root
    // The page's state (ContactPage): diagOpen, codeLine, flow and the actions.
    property QtObject model

    readonly property QtObject flow: model ? model.flow : null
    readonly property bool diagOpen: model ? model.diagOpen : false
    readonly property string codeLine: model ? String(model.codeLine) : ""
    readonly property Item windowFocus: Window.activeFocusItem
    readonly property bool sheetShown: flow !== null && String(flow.phaseName) !== "idle"

    // Leaving the page dismisses a shown sheet (a send in flight carries on).
    Component.onDestruction: if (model) model.sheetDismissed()

    implicitWidth: 600
    implicitHeight: Math.max(560, page.implicitHeight + 56)

    Column {
        id: page
        x: 28
        y: 28
        width: root.width - 56
        spacing: 14

        Text {
            objectName: "title"
            textFormat: Text.PlainText
            text: L10n.text("聯絡我們")
            font.pixelSize: 26
            font.weight: Font.Black
            color: Theme.text
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Card {
            Text {
                objectName: "hint"
                visible: root.diagOpen
                width: parent.width
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: L10n.text("遇到問題請先傳送診斷報告，再寫信告訴我們發生了什麼事。")
                font.pixelSize: 14
                color: Theme.text
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Item {
                width: parent.width
                height: buttons.height + 4
                Row {
                    id: buttons
                    y: 4
                    spacing: 10
                    FaceButton {
                        objectName: "reportButton"
                        visible: root.diagOpen
                        anchors.verticalCenter: parent.verticalCenter
                        title: L10n.text("傳送診斷報告")
                        fontSize: 14
                        fontWeight: Font.Bold
                        padH: 16
                        padV: 9
                        radius: 9
                        onAction: root.model.sendReport()
                    }
                    FaceButton {
                        objectName: "mailButton"
                        // Outlined beside the report, the primary action without it.
                        readonly property bool outlined: root.diagOpen
                        anchors.verticalCenter: parent.verticalCenter
                        title: L10n.text("寫信給我們")
                        fontSize: 14
                        fontWeight: Font.Bold
                        padH: 16
                        padV: 9
                        radius: 9
                        fill: outlined ? Theme.cardBg : Theme.accent
                        textColor: outlined ? Theme.accent : Theme.onAccent
                        outline: outlined ? Theme.accent : "transparent"
                        outlineWidth: outlined ? 1.5 : 0
                        onAction: root.model.writeMail()
                    }
                }
            }
            TextEdit {
                objectName: "codeLine"
                visible: root.diagOpen && root.codeLine.length > 0
                width: parent.width
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                textFormat: TextEdit.PlainText
                text: root.codeLine
                font.pixelSize: 12
                color: Theme.muted
                selectionColor: Theme.accent
                selectedTextColor: Theme.onAccent
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    Controls.Popup {
        id: sheet
        objectName: "reportSheet"
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        modal: true
        // The flow decides when the sheet shows; Esc goes to the sheet's own cancel.
        closePolicy: Controls.Popup.NoAutoClose
        visible: root.sheetShown
        padding: 0
        // The keyboard goes into the sheet; Tab stays inside it; closed, the keyboard goes back to
        // what had it before (the button that asked).
        focus: true
        property Item focusBefore: null
        onAboutToShow: focusBefore = root.windowFocus
        onOpened: contentItem.takeFocus()
        onClosed: if (focusBefore && focusBefore.visible && focusBefore.enabled) focusBefore.forceActiveFocus(Qt.TabFocusReason)
        // A screen reader names the sheet (a dialog) by its heading.
        Binding {
            target: sheet.contentItem && sheet.contentItem.parent ? sheet.contentItem.parent.Accessible : null
            property: "name"
            value: sheet.contentItem ? sheet.contentItem.heading : ""
        }
        background: Rectangle {
            color: Theme.windowBg
            radius: 12
            border.color: Theme.cardBorder
            border.width: 1
        }
        contentItem: DiagSheet {
            objectName: "diagSheet"
            flow: root.flow
            onMailRequested: root.model.writeMail()
        }
    }
}
