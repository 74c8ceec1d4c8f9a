import QtQuick
import Shuojian.Common

// The first-run guide's window content, 780 × 600: the header with the step indicator, the current
// step, and the bottom bar with the step's buttons. `model` is an Onboarding.
Rectangle {
    id: root
    property QtObject model
    readonly property int step: model ? model.step : 1
    readonly property QtObject perm: model ? model.perm : null
    // Where the hotkey reads the keyboards and this user may not (a Wayland session without the
    // group): the command that grants it; empty otherwise.
    readonly property string keyboardCommand: perm && perm.listenBad === true && perm.listenCommand ? String(perm.listenCommand) : ""
    // Where the hotkey reads the keyboards and there is none at all.
    readonly property bool noKeyboard: perm ? perm.noKeyboard === true : false

    width: 780
    height: 600
    color: Theme.windowBg

    // A step's title over its subtitle.
    component StepHeader: Column {
        property string title
        property string subtitle
        spacing: 6
        Text {
            // The step's heading, where the focus stays when the step's last control goes.
            Component.onCompleted: content.focusHeading = this
            textFormat: Text.PlainText
            text: parent.title
            font.pixelSize: 26
            font.weight: Font.Black
            color: Theme.text
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            textFormat: Text.PlainText
            text: parent.subtitle
            font.pixelSize: 15
            color: Theme.muted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
    component Note: Text {
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 13
        color: Theme.muted
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    // A plain borderless button in the muted colour.
    component QuietButton: Text {
        id: quiet
        signal action()
        textFormat: Text.PlainText
        font.pixelSize: 14
        color: Theme.muted
        MouseArea {
            anchors.fill: parent
            anchors.margins: -6
            onClicked: quiet.action()
        }
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.onPressAction: quiet.action()
        activeFocusOnTab: true
        Keys.onPressed: event => { if (KeyPress.activates(event)) quiet.action() }
        FocusRing { gap: 5; baseRadius: 4 }
    }
    // One grant: its tick, title and explanation, and while not granted the two buttons.
    component PermRow: Item {
        id: row
        property string key
        property string title
        property string detail
        property bool granted
        width: parent ? parent.width : 0
        height: Math.max(texts.implicitHeight, buttons.implicitHeight) + 16
        CheckMark {
            objectName: "tick_" + row.key
            anchors.verticalCenter: parent.verticalCenter
            on: row.granted
            // To a screen reader the tick is the grant: its title, and whether it is given.
            Accessible.role: Accessible.CheckBox
            Accessible.name: row.title
            Accessible.checked: row.granted
        }
        Column {
            id: texts
            x: 22 + 14
            anchors.verticalCenter: parent.verticalCenter
            width: buttons.x - x - 14
            spacing: 3
            Text {
                textFormat: Text.PlainText
                text: row.title
                font.pixelSize: 17
                font.weight: Font.Black
                color: Theme.text
            }
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: row.detail
                font.pixelSize: 13
                color: Theme.muted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
        Row {
            id: buttons
            x: row.width - width
            anchors.verticalCenter: parent.verticalCenter
            spacing: 14
            visible: !row.granted
            PrimaryButton {
                objectName: "allow_" + row.key
                title: L10n.text("允許")
                onAction: root.model.allow(row.key)
            }
            SecondaryButton {
                objectName: "settings_" + row.key
                anchors.verticalCenter: parent.verticalCenter
                title: L10n.text("打開系統設定")
                onAction: root.model.openSettings(row.key)
            }
        }
    }

    Item {
        id: upper
        x: 40
        y: 26
        width: parent.width - 80
        height: parent.height - y - bottomBar.height - 1

        Item {
            id: header
            width: parent.width
            height: logo.implicitHeight
            LogoTitle {
                id: logo
                size: 36
            }
            Row {
                objectName: "stepIndicator"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
                Repeater {
                    model: 6
                    Rectangle {
                        width: index + 1 === root.step ? 24 : 8
                        height: 8
                        radius: 4
                        color: index + 1 === root.step ? Theme.accent : Theme.control
                    }
                }
            }
        }

        Loader {
            id: content
            objectName: "stepContent"
            focus: true  // a focus scope: the test box inside takes the keyboard focus
            // A section for the focus keeper: the focus stays in the step (its title when no
            // control of it is left), never going over to the bottom bar.
            property Item focusHeading: null
            y: header.height + 24
            width: parent.width
            sourceComponent: [welcome, consent, grants, shortcut, picture, test][root.step - 1]
        }
    }

    Rectangle {
        anchors.bottom: bottomBar.top
        width: parent.width
        height: 1
        color: Theme.cardBorder
    }

    Item {
        id: bottomBar
        objectName: "bottomBar"
        anchors.bottom: parent.bottom
        width: parent.width
        height: 64

        QuietButton {
            objectName: "backButton"
            x: 24
            anchors.verticalCenter: parent.verticalCenter
            visible: root.step >= 2
            text: L10n.text("上一步")
            onAction: root.model.back()
        }
        Row {
            anchors.right: parent.right
            anchors.rightMargin: 24
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12

            Note {
                objectName: "grantsHint"
                anchors.verticalCenter: parent.verticalCenter
                visible: root.step === 3 && !(root.model && root.model.grantsDone)
                text: L10n.text("麥克風和輔助使用都要開")
            }
            QuietButton {
                objectName: "skipButton"
                anchors.verticalCenter: parent.verticalCenter
                visible: root.step === 4 || root.step === 6
                text: L10n.text("略過")
                onAction: root.model.skip()
            }
            SecondaryButton {
                objectName: "declineButton"
                anchors.verticalCenter: parent.verticalCenter
                visible: root.step === 2
                title: L10n.text("不同意")
                onAction: root.model.answer(false)
            }
            PrimaryButton {
                objectName: "primaryButton"
                title: root.step === 2 ? L10n.text("同意並繼續") : root.step === 6 ? L10n.text("開始使用") : L10n.text("下一步")
                enabled: root.step === 3 ? (root.model !== null && root.model.grantsDone)
                       : root.step === 4 ? (root.model !== null && root.model.shortcutClear) : true
                onAction: root.step === 2 ? root.model.answer(true) : root.model.next()
                // Turned off with the focus on it (a step that opens waiting for a grant), it hands
                // the focus to the step's own first control, not to "上一步".
                property Item focusSection: content
                // The guide opens with the keyboard on its way forward: Space or Enter goes on.
                Component.onCompleted: forceActiveFocus()
            }
        }
    }

    FocusKeeper {}

    Component {
        id: welcome
        Column {
            spacing: 18
            StepHeader {
                title: L10n.text("歡迎使用說箋")
                subtitle: L10n.text("不用鍵盤，用講的比較快。")
            }
            Card {
                Row {
                    spacing: 22
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        textFormat: Text.PlainText
                        text: "⌃⌃"
                        font.pixelSize: 42
                        font.bold: true
                        color: Theme.accent
                    }
                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 6
                        Text {
                            textFormat: Text.PlainText
                            text: L10n.text("按兩下 Control，開始說話")
                            font.pixelSize: 19
                            font.weight: Font.Black
                            color: Theme.text
                            Accessible.role: Accessible.Heading
                            Accessible.name: text
                        }
                        Text {
                            textFormat: Text.PlainText
                            text: L10n.text("講完停一下，字就自動放進你正在打字的地方。\nLINE、郵件、備忘錄、瀏覽器都可以。")
                            font.pixelSize: 14
                            color: Theme.muted
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }
                }
            }
            Card {
                Text {
                    textFormat: Text.PlainText
                    text: L10n.text("講完就整理好")
                    font.pixelSize: 16
                    font.bold: true
                    color: Theme.text
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    width: parent.width
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    text: L10n.text("標點、去掉「嗯、那個」、中英混著講，都幫你整理好。")
                    font.pixelSize: 14
                    color: Theme.muted
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
    }

    Component {
        id: consent
        Column {
            spacing: 16
            StepHeader {
                title: L10n.text("語音會送到雲端辨識")
                subtitle: L10n.text("跟 iPhone 版同一份同意文字。")
            }
            Card {
                spacing: 8
                Text {
                    width: parent.width
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    lineHeightMode: Text.FixedHeight
                    lineHeight: 22
                    text: L10n.text("允許說箋將你的語音、辨識文字、詞庫和修改的句子傳送至第三方 AI 服務處理。")
                    font.pixelSize: 15
                    color: Theme.text
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Text {
                    width: parent.width
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    lineHeightMode: Text.FixedHeight
                    lineHeight: 22
                    text: L10n.text("你的語音和辨識文字，我們的伺服器處理完就刪除；合作的 AI 服務商可能依其條款保存一段時間。")
                    font.pixelSize: 15
                    color: Theme.text
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Text {
                    objectName: "privacyLink"
                    textFormat: Text.PlainText
                    text: L10n.text("完整隱私權政策 ›")
                    font.pixelSize: 14
                    font.bold: true
                    color: Theme.accent
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.model.openPrivacy()
                    }
                    Accessible.role: Accessible.Link
                    Accessible.name: text
                    Accessible.onPressAction: root.model.openPrivacy()
                    activeFocusOnTab: true
                    Keys.onPressed: event => { if (KeyPress.activates(event)) root.model.openPrivacy() }
                    FocusRing { baseRadius: 4 }
                }
                UnopenedLink {
                    objectName: "privacyUnopened"
                    width: parent.width
                    links: root.model && root.model.links ? root.model.links : null
                    place: "guide.privacy"
                }
            }
            Note {
                width: parent.width
                text: L10n.text("不同意就不會錄音或傳送。之後可以在「設定」重新選擇。")
                font.pixelSize: 14
            }
        }
    }

    Component {
        id: grants
        Column {
            spacing: 14
            StepHeader {
                title: L10n.text("給說箋三個權限")
                subtitle: L10n.text("前兩項打勾就能下一步；第三項讓你講話時看到灰字。")
            }
            Card {
                spacing: 0
                PermRow {
                    key: "mic"
                    title: L10n.text("麥克風")
                    detail: L10n.text("聽你說話。只在你按兩下 Control 之後才錄。")
                    granted: root.perm ? root.perm.mic : false
                }
                Rectangle {
                    width: parent.width
                    height: 1
                    color: Theme.cardBorder
                }
                PermRow {
                    key: "ax"
                    title: L10n.text("輔助使用")
                    detail: L10n.text("偵測「按兩下 Control」，並把文字放進游標所在的 App。")
                    granted: root.perm ? root.perm.ax : false
                }
                Rectangle {
                    width: parent.width
                    height: 1
                    color: Theme.cardBorder
                    visible: speechRow.visible
                }
                PermRow {
                    id: speechRow
                    key: "speech"
                    visible: root.model ? root.model.showSpeechRow : false
                    title: L10n.text("語音辨識")
                    detail: L10n.text("講話時一個一個跑出灰字，讓你知道說箋有聽到。")
                    granted: root.perm ? root.perm.speech : false
                }
            }
            Note {
                width: parent.width
                text: L10n.text("授權後會自動打勾。更新說箋後如果字放不進去：到「輔助使用」把說箋關掉再打開一次。")
            }
            SettingsMissNote {
                objectName: "grantsSettingsNote"
                perm: root.perm
                keys: ["mic", "ax"]
            }
            // Nothing to grant: the hotkey listens for a keyboard and takes the first one plugged in.
            Rectangle {
                objectName: "noKeyboard"
                visible: root.noKeyboard
                width: parent.width
                height: noKeyboardText.implicitHeight + 24
                radius: 10
                color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.1)
                Text {
                    id: noKeyboardText
                    x: 12
                    y: 12
                    width: parent.width - 24
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    text: L10n.text("按兩下 Control 還沒啟動：找不到可以聽的鍵盤。接上鍵盤後就會自動開始，不用重開說箋。")
                    font.pixelSize: 13
                    color: Theme.text
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            // No grant above lets the hotkey read the keyboards: that takes the group, joined in a
            // terminal, and a new login.
            Rectangle {
                id: keyboardBox
                objectName: "keyboardGroup"
                property bool copied: false
                visible: root.keyboardCommand !== ""
                width: parent.width
                height: keyboardColumn.implicitHeight + 24
                radius: 10
                color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.1)
                Column {
                    id: keyboardColumn
                    x: 12
                    y: 12
                    width: parent.width - 24
                    spacing: 8
                    Text {
                        width: parent.width
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                        text: L10n.text("說箋要能讀取鍵盤，才聽得到按兩下 Control：請把你的帳號加入 input 群組，再登出、重新登入。")
                        font.pixelSize: 13
                        color: Theme.text
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    Row {
                        spacing: 12
                        Text {
                            objectName: "keyboardCommand"
                            anchors.verticalCenter: parent.verticalCenter
                            textFormat: Text.PlainText
                            text: root.keyboardCommand
                            font.family: "monospace"
                            font.pixelSize: 13
                            color: Theme.text
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                        SecondaryButton {
                            objectName: "copyListenCommand"
                            title: keyboardBox.copied ? L10n.text("已複製") : L10n.text("複製修復指令")
                            onAction: {
                                root.model.copyListenCommand()
                                keyboardBox.copied = true
                            }
                        }
                    }
                }
            }
        }
    }

    Component {
        id: shortcut
        Column {
            spacing: 14
            readonly property bool dictationOn: root.perm ? root.perm.dictationOn : false
            StepHeader {
                title: L10n.text("把系統聽寫的快捷鍵關掉")
                subtitle: L10n.text("這樣按兩下 Control 叫出的就是說箋。")
            }
            Card {
                Row {
                    width: parent.width
                    spacing: 14
                    CheckMark {
                        objectName: "tick_dictation"
                        on: root.model ? root.model.shortcutClear : false
                        Accessible.role: Accessible.CheckBox
                        Accessible.name: shortcutLine.text
                        Accessible.checked: on
                    }
                    Column {
                        width: parent.width - 36
                        spacing: 3
                        Text {
                            id: shortcutLine
                            width: parent.width
                            wrapMode: Text.Wrap
                            textFormat: Text.PlainText
                            text: dictationOn ? L10n.text("系統聽寫開著：它的快捷鍵也可能是「按兩下 Control」，會跟說箋搶")
                                              : L10n.text("系統聽寫已關，不會跟說箋搶")
                            font.pixelSize: 16
                            font.weight: Font.Black
                            color: Theme.text
                        }
                        Note {
                            width: parent.width
                            text: L10n.text("請把系統的聽寫快捷鍵改成「關閉」（或整個聽寫關掉）。")
                        }
                    }
                }
                Item { width: 1; height: 6 }
                Row {
                    spacing: 10
                    PrimaryButton {
                        objectName: "shortcutSettings"
                        title: L10n.text("打開「鍵盤 → 聽寫」設定")
                        onAction: root.model.openSettings("dictation")
                    }
                    SecondaryButton {
                        objectName: "shortcutDoneButton"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: dictationOn
                        title: root.model && root.model.shortcutDone ? L10n.text("已改好 ✓") : L10n.text("我已改好")
                        onAction: root.model.toggleShortcutDone()
                    }
                }
                SettingsMissNote {
                    objectName: "shortcutSettingsNote"
                    perm: root.perm
                    keys: ["dictation"]
                }
                Rectangle {
                    width: parent.width
                    height: hint.implicitHeight + 24
                    radius: 10
                    color: Theme.windowBg
                    Note {
                        id: hint
                        x: 12
                        y: 12
                        width: parent.width - 24
                        text: L10n.text("系統設定 → 鍵盤 → 聽寫 → 快捷鍵：選「關閉」。macOS 大改版後可能被改回來，說箋會在首頁提醒你。")
                    }
                }
            }
        }
    }

    Component {
        id: picture
        Column {
            spacing: 14
            StepHeader {
                title: L10n.text("照這張圖設定")
                subtitle: L10n.text("系統設定 → 鍵盤 → 聽寫 → 「快速鍵」選「關閉」。")
            }
            // No picture of the setting is shipped: nothing takes its place.
            Row {
                spacing: 10
                PrimaryButton {
                    title: L10n.text("打開「鍵盤 → 聽寫」設定")
                    onAction: root.model.openSettings("dictation")
                }
                Note {
                    anchors.verticalCenter: parent.verticalCenter
                    text: L10n.text("聽寫開關可以留著，只要「快速鍵」是「關閉」就好。")
                }
            }
            SettingsMissNote {
                objectName: "pictureSettingsNote"
                perm: root.perm
                keys: ["dictation"]
            }
        }
    }

    Component {
        id: test
        TryItOnceView {
            model: root.model ? root.model.tryOnce : null
            keyboardCommand: root.keyboardCommand
            noKeyboard: root.noKeyboard
        }
    }
}
