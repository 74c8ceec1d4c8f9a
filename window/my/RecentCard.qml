import QtQuick
import Shuojian.Common

// The recent dictations of this computer: texts of the last day and recordings still waiting,
// with copy, resend one, and clear all behind a confirmation.
Card {
    id: root
    property QtObject list
    readonly property var rows: list ? list.rows : []
    readonly property int total: rows.length
    readonly property bool showAll: list ? list.showAll : false

    Item {
        width: parent.width
        height: Math.max(head.implicitHeight, clearButton.implicitHeight)
        Text {
            id: head
            textFormat: Text.PlainText
            text: L10n.text("最近的聽寫")
            font.pixelSize: 15
            font.weight: Font.Black
            color: Theme.text
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            id: clearButton
            objectName: "clearAll"
            visible: root.total > 0
            anchors.right: parent.right
            textFormat: Text.PlainText
            text: L10n.text("清除全部")
            font.pixelSize: 13
            font.bold: true
            color: Theme.muted
            MouseArea { anchors.fill: parent; onClicked: root.list.askClear() }
            Accessible.role: Accessible.Button
            Accessible.name: text
            Accessible.onPressAction: root.list.askClear()
            activeFocusOnTab: true
            // From the keyboard the question's "取消" takes the focus, the safe answer.
            Keys.onPressed: event => {
                if (KeyPress.activates(event)) {
                    root.list.askClear()
                    Qt.callLater(() => { if (confirmButtons.itemAt(0) && confirmButtons.itemAt(0).visible) confirmButtons.itemAt(0).forceActiveFocus(Qt.TabFocusReason) })
                }
            }
            FocusRing { baseRadius: 4 }
        }
    }
    Text {
        width: parent.width
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        text: L10n.text("只存在這台 Mac，最多保留 20 筆或 24 小時")
        font.pixelSize: 12
        color: Theme.muted
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Rectangle {
        objectName: "confirmBox"
        visible: root.list ? root.list.confirmingClear : false
        width: parent.width
        height: visible ? confirmCol.implicitHeight + 20 : 0
        radius: 10
        color: Theme.inset
        Column {
            id: confirmCol
            x: 10
            y: 10
            width: parent.width - 20
            spacing: 8
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: L10n.text("清除全部？未送達的錄音也會一起刪除。")
                font.pixelSize: 13
                font.bold: true
                color: Theme.text
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Row {
                spacing: 10
                Repeater {
                    id: confirmButtons
                    model: [["cancelClear", "取消"], ["confirmClear", "清除"]]
                    Rectangle {
                        objectName: modelData[0]
                        width: t.implicitWidth + 28
                        height: t.implicitHeight + 12
                        radius: 8
                        color: index === 0 ? Theme.control : Theme.accent
                        Text {
                            id: t
                            anchors.centerIn: parent
                            textFormat: Text.PlainText
                            text: L10n.text(modelData[1])
                            font.pixelSize: 13
                            font.bold: true
                            color: index === 0 ? Theme.text : Theme.onAccent
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: index === 0 ? root.list.cancelClear() : root.list.clearAll()
                        }
                        Accessible.role: Accessible.Button
                        Accessible.name: L10n.text(modelData[1])
                        Accessible.onPressAction: index === 0 ? root.list.cancelClear() : root.list.clearAll()
                        activeFocusOnTab: true
                        Keys.onPressed: event => {
                            if (!KeyPress.activates(event))
                                return
                            if (index === 0) {
                                root.list.cancelClear()
                                clearButton.forceActiveFocus(Qt.TabFocusReason)
                            } else {
                                root.list.clearAll()
                            }
                        }
                        FocusRing { baseRadius: 8 }
                    }
                }
            }
        }
    }
    Text {
        objectName: "clearBlocked"
        visible: root.list ? root.list.clearBlocked : false
        width: parent.width
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        text: L10n.text("有一段正在送出，請稍後再清除")
        font.pixelSize: 12
        font.bold: true
        color: Theme.accent
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Text {
        objectName: "empty"
        visible: root.total === 0
        topPadding: 2
        textFormat: Text.PlainText
        text: L10n.text("沒有紀錄")
        font.pixelSize: 13
        color: Theme.muted
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Column {
        objectName: "rows"
        width: parent.width
        Repeater {
            model: root.showAll ? root.rows : root.rows.slice(0, 5)
            Column {
                id: rowItem
                objectName: "row" + index
                width: parent.width
                readonly property bool isText: modelData.kind === "text"
                readonly property bool resending: modelData.kind === "resending"
                Divider { visible: index > 0 }
                Row {
                    width: parent.width
                    spacing: 14
                    topPadding: 10
                    bottomPadding: 10
                    Column {
                        width: 96
                        spacing: 2
                        Text {
                            width: parent.width
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            textFormat: Text.PlainText
                            text: modelData.time
                            font.pixelSize: 12
                            color: Theme.muted
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                        Text {
                            objectName: "rowStatus"
                            width: parent.width
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            textFormat: Text.PlainText
                            text: rowItem.isText ? L10n.plural("%@ 個字", modelData.chars) : (rowItem.resending ? L10n.text("重送中…") : L10n.text("未送達"))
                            font.pixelSize: 12
                            font.bold: !rowItem.isText
                            color: rowItem.isText ? Theme.muted : Theme.accent
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }
                    Column {
                        width: parent.width - 96 - actionSlot.width - 28
                        spacing: 3
                        Text {
                            objectName: "rowText"
                            width: parent.width
                            wrapMode: Text.Wrap
                            maximumLineCount: rowItem.isText && !modelData.expanded ? 2 : 400
                            elide: Text.ElideRight
                            textFormat: Text.PlainText
                            text: rowItem.isText ? modelData.text : (rowItem.resending ? L10n.text("重送中…") : L10n.text("這段錄音沒有成功送出"))
                            font.pixelSize: 14
                            color: Theme.text
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                        Text {
                            visible: !rowItem.isText && !rowItem.resending && modelData.failed
                            textFormat: Text.PlainText
                            text: L10n.text("重送失敗，稍後再試")
                            font.pixelSize: 12
                            color: Theme.accent
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                        Text {
                            objectName: "expand"
                            visible: rowItem.isText && modelData.long
                            textFormat: Text.PlainText
                            text: modelData.expanded ? L10n.text("收合") : L10n.text("展開")
                            font.pixelSize: 12
                            color: Theme.muted
                            MouseArea { anchors.fill: parent; onClicked: root.list.toggleExpanded(modelData.id) }
                            Accessible.role: Accessible.Button
                            Accessible.name: text
                            Accessible.onPressAction: root.list.toggleExpanded(modelData.id)
                            activeFocusOnTab: true
                            Keys.onPressed: event => { if (KeyPress.activates(event)) root.list.toggleExpanded(modelData.id) }
                            FocusRing { baseRadius: 4 }
                        }
                    }
                    Item {
                        id: actionSlot
                        // 66 points, wider where the language's word for the action needs it.
                        width: Math.max(66, action.implicitWidth)
                        height: action.implicitHeight
                        Text {
                            id: action
                            objectName: rowItem.isText ? "copy" : "resend"
                            anchors.right: parent.right
                            textFormat: Text.PlainText
                            text: rowItem.isText ? (root.list && root.list.copiedId === modelData.id ? L10n.text("已複製") : L10n.text("複製")) : L10n.text("重送")
                            font.pixelSize: 14
                            font.bold: true
                            color: rowItem.resending ? Theme.muted : Theme.accent
                            MouseArea {
                                anchors.fill: parent
                                enabled: !rowItem.resending
                                onClicked: rowItem.isText ? root.list.copy(modelData.id) : root.list.resend(modelData.file)
                            }
                            Accessible.role: Accessible.Button
                            Accessible.name: text
                            // One per row: which dictation or recording it copies or sends.
                            Accessible.description: rowItem.isText ? L10n.text("%@ 的聽寫", [modelData.time]) : L10n.text("%@ 的錄音", [modelData.time])
                            Accessible.onPressAction: if (!rowItem.resending) rowItem.isText ? root.list.copy(modelData.id) : root.list.resend(modelData.file)
                            activeFocusOnTab: !rowItem.resending
                            Keys.onPressed: event => { if (KeyPress.activates(event) && !rowItem.resending) rowItem.isText ? root.list.copy(modelData.id) : root.list.resend(modelData.file) }
                            FocusRing { baseRadius: 4 }
                        }
                    }
                }
            }
        }
    }
    Text {
        objectName: "showAll"
        visible: root.total >= 6
        topPadding: 2
        textFormat: Text.PlainText
        text: root.showAll ? L10n.text("收合") : L10n.plural("顯示全部（%@ 筆）", root.total)
        font.pixelSize: 13
        font.bold: true
        color: Theme.accent
        MouseArea { anchors.fill: parent; onClicked: root.list.showAll = !root.list.showAll }
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.onPressAction: root.list.showAll = !root.list.showAll
        activeFocusOnTab: true
        Keys.onPressed: event => { if (KeyPress.activates(event)) root.list.showAll = !root.list.showAll }
        FocusRing { baseRadius: 4 }
    }
}
