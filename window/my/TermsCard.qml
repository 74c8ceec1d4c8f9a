import QtQuick
import Shuojian.Common
import Shuojian.Window

// The personal vocabulary: a header with the count and the sync note; opened, the chips (a fix
// shows its wrong form struck through), an add field and the explanation.
Item {
    id: root
    property QtObject terms
    property bool open: false
    readonly property var list: terms ? terms.terms : []
    readonly property string title: list.length > 0 ? L10n.plural("我的詞庫・%@ 個詞", list.length) : L10n.text("我的詞庫・還沒有詞")
    readonly property string folder: terms ? terms.folder : ""
    // A folder that is set but cannot be used (unmounted, not writable) is told apart from none.
    readonly property string note: terms && terms.synced ? L10n.text("已與 iCloud 自動同步")
                                   : folder !== "" ? L10n.text("只存在這台電腦（同步資料夾目前無法使用）")
                                   : L10n.text("只存在這台 Mac（未開啟 iCloud）")

    width: parent ? parent.width : 0
    implicitHeight: col.implicitHeight + 32
    height: implicitHeight
    clip: true
    Behavior on implicitHeight { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: Theme.cardBg
        border.color: root.open ? Theme.accent : Theme.cardBorder
        border.width: 1
    }
    Column {
        id: col
        x: 16
        y: 16
        width: root.width - 32
        spacing: 8

        Item {
            objectName: "termsHeader"
            width: parent.width
            height: Math.max(head.implicitHeight, chevron.implicitHeight)
            readonly property bool oneLine: !root.open && oneLineProbe.implicitWidth <= width - chevron.width - 8
            Text {
                id: oneLineProbe
                visible: false
                textFormat: Text.PlainText
                text: root.title + "・" + root.note
                font.pixelSize: 15
            }
            Column {
                id: head
                width: parent.width - chevron.width - 8
                spacing: 3
                Row {
                    visible: parent.parent.oneLine
                    spacing: 0
                    Text { textFormat: Text.PlainText; text: root.title; font.pixelSize: 15; font.weight: Font.Black; color: Theme.text }
                    Text { anchors.baseline: parent.children[0].baseline; textFormat: Text.PlainText; text: "・" + root.note; font.pixelSize: 14; color: Theme.muted }
                }
                Text {
                    objectName: "termsTitle"
                    visible: !parent.parent.oneLine
                    width: parent.width
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    text: root.title
                    font.pixelSize: 15
                    font.weight: Font.Black
                    color: Theme.text
                }
                Text {
                    objectName: "termsNote"
                    visible: !parent.parent.oneLine
                    width: parent.width
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    text: root.note
                    font.pixelSize: 12
                    color: root.open ? Theme.accent : Theme.muted
                }
            }
            Text {
                id: chevron
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: root.open ? "⌄" : "›"
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: Theme.accent
            }
            MouseArea {
                anchors.fill: parent
                onClicked: root.open = !root.open
            }
            // To a screen reader the header is the button that opens and closes the card.
            Accessible.role: Accessible.Button
            Accessible.name: root.title
            Accessible.onPressAction: root.open = !root.open
            Accessible.description: root.note
            activeFocusOnTab: true
            Keys.onPressed: event => { if (KeyPress.activates(event)) root.open = !root.open }
            FocusRing { baseRadius: 6 }
        }

        Column {
            objectName: "termsContent"
            visible: root.open
            width: parent.width
            spacing: 8
            Text {
                textFormat: Text.PlainText
                text: L10n.text("教會它，就不用再打字")
                font.pixelSize: 13
                color: Theme.muted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            ChipFlow {
                objectName: "chips"
                visible: root.list.length > 0
                width: parent.width
                spacing: 8
                Repeater {
                    model: root.list
                    Rectangle {
                        objectName: "chip"
                        readonly property var pieces: root.terms ? root.terms.pieces(modelData) : [modelData]
                        implicitWidth: Math.min(chipRow.implicitWidth + 20, col.width)
                        implicitHeight: chipRow.implicitHeight + 8
                        radius: height / 2
                        color: Theme.inset
                        Row {
                            id: chipRow
                            x: 10
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 6
                            Text {
                                width: Math.min(implicitWidth, col.width - 60)
                                elide: Text.ElideRight
                                textFormat: Text.PlainText
                                text: parent.parent.pieces[0]
                                font.pixelSize: 13
                                font.strikeout: parent.parent.pieces.length > 1
                                color: parent.parent.pieces.length > 1 ? Theme.muted : Theme.text
                            }
                            Text {
                                visible: parent.parent.pieces.length > 1
                                textFormat: Text.PlainText
                                text: "→ " + (parent.parent.pieces.length > 1 ? parent.parent.pieces[1] : "")
                                font.pixelSize: 13
                                color: Theme.text
                            }
                            Text {
                                objectName: "removeChip"
                                textFormat: Text.PlainText
                                text: "✕"
                                font.pixelSize: 9
                                font.bold: true
                                color: Theme.muted
                                anchors.verticalCenter: parent.verticalCenter
                                MouseArea {
                                    anchors.fill: parent
                                    anchors.margins: -6
                                    onClicked: root.terms.remove(modelData)
                                }
                                Accessible.role: Accessible.Button
                                Accessible.name: L10n.text("移除 %@", [modelData])
                                Accessible.onPressAction: root.terms.remove(modelData)
                                activeFocusOnTab: true
                                Keys.onPressed: event => { if (KeyPress.activates(event)) root.terms.remove(modelData) }
                                FocusRing { gap: 4; baseRadius: 6 }
                            }
                        }
                    }
                }
            }
            Text {
                objectName: "noTerms"
                visible: root.list.length === 0
                textFormat: Text.PlainText
                text: L10n.text("還沒有詞。輸入常用詞，按「加入」。")
                font.pixelSize: 13
                color: Theme.text
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Item { width: 1; height: 2 }
            Row {
                width: parent.width
                spacing: 8
                Rectangle {
                    width: parent.width - addButton.width - 8
                    height: 32
                    radius: 8
                    color: Theme.windowBg
                    border.color: Theme.cardBorder
                    TextInput {
                        id: field
                        objectName: "termInput"
                        x: 10
                        width: parent.width - 20
                        anchors.verticalCenter: parent.verticalCenter
                        clip: true
                        font.pixelSize: 13
                        color: Theme.text
                        maximumLength: 1000
                        onAccepted: root.add()
                        Accessible.role: Accessible.EditableText
                        Accessible.name: L10n.text("輸入常用詞，例如 Tilvero、新竹")
                        activeFocusOnTab: true
                    }
                    FocusRing { visible: field.activeFocus; baseRadius: 8 }
                    Text {
                        x: 10
                        anchors.verticalCenter: parent.verticalCenter
                        visible: field.text === ""
                        textFormat: Text.PlainText
                        text: L10n.text("輸入常用詞，例如 Tilvero、新竹")
                        font.pixelSize: 13
                        color: Theme.muted
                    }
                }
                Rectangle {
                    id: addButton
                    objectName: "addTerm"
                    width: addText.implicitWidth + 28
                    height: 32
                    radius: 8
                    color: Theme.accent
                    Text { id: addText; anchors.centerIn: parent; textFormat: Text.PlainText; text: L10n.text("加入"); font.pixelSize: 13; font.bold: true; color: Theme.onAccent }
                    MouseArea { anchors.fill: parent; onClicked: root.add() }
                    Accessible.role: Accessible.Button
                    Accessible.name: addText.text
                    Accessible.onPressAction: root.add()
                    activeFocusOnTab: true
                    Keys.onPressed: event => { if (KeyPress.activates(event)) root.add() }
                    FocusRing { baseRadius: 8 }
                }
            }
            Text {
                objectName: "termHint"
                visible: root.terms ? root.terms.hint !== "" : false
                width: parent.width
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: root.terms && root.terms.hint !== "" ? L10n.text(root.terms.hint) : ""
                font.pixelSize: 12
                color: Theme.accent
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: L10n.text("品牌、人名、地名都可以，直接輸入就好。AI 聽到發音相近、前後文又對得上時，會優先用你加的寫法。")
                font.pixelSize: 12
                color: Theme.muted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Rectangle { width: parent.width; height: 1; color: Theme.cardBorder }
            // The shared folder the vocabulary syncs through: the chosen path as plain text, and
            // the actions to choose another one or to stop syncing.
            Item {
                objectName: "folderRow"
                width: parent.width
                height: Math.max(folderTexts.implicitHeight, folderActions.height)
                Column {
                    id: folderTexts
                    width: parent.width - folderActions.width - 12
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    Text {
                        textFormat: Text.PlainText
                        text: L10n.text("同步資料夾")
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: Theme.text
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    Text {
                        objectName: "folderPath"
                        width: parent.width
                        elide: Text.ElideMiddle
                        textFormat: Text.PlainText
                        text: root.folder !== "" ? root.folder : L10n.text("未設定")
                        font.pixelSize: 12
                        color: root.folder !== "" ? Theme.text : Theme.muted
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
                Row {
                    id: folderActions
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 14
                    LinkButton {
                        objectName: "clearFolder"
                        visible: root.folder !== ""
                        anchors.verticalCenter: parent.verticalCenter
                        text: L10n.text("清除")
                        onAction: root.terms.clearFolder()
                    }
                    SecondaryButton {
                        objectName: "chooseFolder"
                        enabled: root.terms !== null
                        title: L10n.text("選擇…")
                        onAction: picker.active = true
                    }
                }
            }
            Text {
                objectName: "folderNote"
                width: parent.width
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: L10n.text("選一個由同步工具（例如 Syncthing、Nextcloud）在各台電腦間保持一致的資料夾，詞庫就會透過它同步。")
                font.pixelSize: 12
                color: Theme.muted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    // The folder dialog is made only when asked for (its modules are large) and dropped again
    // once answered.
    Loader {
        id: picker
        objectName: "folderPicker"
        active: false
        source: "FolderPicker.qml"
        onLoaded: {
            item.startFolder = root.terms ? root.terms.pickerFolder() : ""
            item.chosen.connect(function (url) { if (root.terms) root.terms.chooseFolder(url) })
            item.done.connect(function () { picker.active = false })
            item.open()
        }
    }

    function add() {
        if (terms && terms.add(field.text))
            field.text = ""
    }
}
