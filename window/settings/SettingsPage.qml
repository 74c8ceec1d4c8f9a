import QtQuick
import Shuojian.Common

// The settings page: every control writes its setting at once. Appearance is applied on the spot;
// the taskbar setting is applied by the shell, which watches it; the login item is the desktop's.
Column {
    id: root
    objectName: "settingsPage"
    property QtObject main
    property QtObject settings
    property QtObject actions
    property QtObject usage
    property QtObject updates
    property var languages: actions ? actions.languages : []

    readonly property string endMode: settings ? settings.endMode : "both"
    readonly property string style: settings ? settings.style : "normal"

    spacing: 14

    Text {
        textFormat: Text.PlainText
        text: L10n.text("設定")
        font.pixelSize: 26
        font.weight: Font.Black
        color: Theme.text
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    Card {
        objectName: "speakingSection"
        SectionTitle { title: L10n.text("說話") }
        LabelRow {
            width: parent.width
            label: L10n.text("錄音按鍵")
            Text {
                textFormat: Text.PlainText
                text: L10n.text("按兩下 Control（固定）")
                font.pixelSize: 15
                color: Theme.muted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
        Divider {}
        Text { textFormat: Text.PlainText; text: L10n.text("錄音結束方式"); font.pixelSize: 15; color: Theme.text; Accessible.role: Accessible.StaticText; Accessible.name: text }
        Segmented {
            objectName: "endModePicker"
            label: L10n.text("錄音結束方式")
            options: [["pause", L10n.text("停頓自動送出")], ["ctrl", L10n.text("手動送出（按 Control）")], ["both", L10n.text("兩種都開")]]
            value: root.endMode
            onPicked: v => { if (root.settings) root.settings.endMode = v }
        }
        Text {
            objectName: "ctrlNote"
            visible: root.endMode === "ctrl"
            textFormat: Text.PlainText
            text: L10n.text("不會自動停頓送出")
            font.pixelSize: 12
            color: Theme.muted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Divider { visible: root.endMode !== "ctrl" }
        Text {
            visible: root.endMode !== "ctrl"
            textFormat: Text.PlainText
            text: L10n.text("停頓幾秒送出")
            font.pixelSize: 15
            color: Theme.text
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Segmented {
            objectName: "pausePicker"
            label: L10n.text("停頓幾秒送出")
            visible: root.endMode !== "ctrl"
            options: [["1", L10n.text("1 秒")], ["2", L10n.text("2 秒")], ["3", L10n.text("3 秒")]]
            value: root.settings ? root.settings.pauseChoice : "2"
            onPicked: v => { if (root.settings) root.settings.pauseChoice = v }
        }
        Divider { visible: scriptRow.visible }
        LabelRow {
            id: scriptRow
            objectName: "scriptRow"
            visible: root.settings ? root.settings.uiLanguage === "zh" : false
            width: parent.width
            label: L10n.text("輸出文字")
            Segmented {
                objectName: "scriptPicker"
                label: L10n.text("輸出文字")
                width: 180
                options: [["hant", "繁體"], ["hans", "简体"]]
                value: root.settings ? root.settings.script : "hant"
                onPicked: v => { if (root.settings) root.settings.script = v }
            }
        }
    }

    Card {
        objectName: "styleSection"
        SectionTitle { title: L10n.text("排版"); subtitle: L10n.text("說完話之後，文字怎麼整理") }
        Segmented {
            objectName: "stylePicker"
            label: L10n.text("排版")
            options: [["chat", L10n.text("聊天")], ["normal", L10n.text("一般")]]
            value: root.style
            onPicked: v => { if (root.settings) root.settings.style = v }
        }
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: root.style === "chat" ? L10n.text("像平常說話，語氣照留") : L10n.text("去掉口頭禪，長話自動分段")
            font.pixelSize: 12
            color: Theme.muted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Rectangle {
            width: parent.width
            height: example.implicitHeight + 16
            radius: 8
            color: Theme.inset
            Text {
                id: example
                x: 12
                y: 8
                width: parent.width - 24
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: root.style === "chat" ? L10n.text("欸欸欸欸欸，你作業寫完了沒啦？") : L10n.text("欸，你作業寫完了沒啦？")
                font.pixelSize: 13
                color: Theme.text
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    Card {
        objectName: "deliverySection"
        SectionTitle { title: L10n.text("放字方式") }
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: L10n.text("先直接放進游標；網頁類的 App 改用貼上，0.8 秒後把你原本的剪貼簿還原。游標不在輸入框時，結果先留在浮條上。")
            font.pixelSize: 13
            color: Theme.muted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    TrSettingsCard {
        objectName: "outputLanguages"
        model: root.main ? root.main.newOutputLanguages(this) : null
    }

    Card {
        objectName: "languageSection"
        SectionTitle { title: L10n.text("介面語言"); subtitle: L10n.text("畫面和說話都用這個語言") }
        Grid {
            id: chips
            objectName: "languageChips"
            width: parent.width
            columns: 3
            columnSpacing: 6
            rowSpacing: 6
            readonly property real chipWidth: Math.max(10, (width - 12) / 3)
            // From the keyboard the chips are one Tab stop, on the chosen language (the first chip
            // while none is); the arrow keys move through the grid, Space or Enter chooses.
            readonly property int selectedIndex: root.settings ? ["system"].concat(Array.from(root.languages, l => l.code)).indexOf(root.settings.language) : -1
            function focusChip(i) {
                const c = chipRepeater.itemAt(i)
                if (c)
                    c.forceActiveFocus(Qt.TabFocusReason)
            }
            Repeater {
                id: chipRepeater
                model: [{ code: "system", name: L10n.text("跟隨系統") }].concat(root.languages)
                Rectangle {
                    objectName: "language_" + modelData.code
                    readonly property bool selected: root.settings ? root.settings.language === modelData.code : false
                    width: chips.chipWidth
                    height: 32
                    radius: 8
                    color: "transparent"
                    border.color: selected ? Theme.accent : Theme.cardBorder
                    border.width: 1.5
                    Text {
                        x: 10
                        width: parent.width - 20
                        anchors.verticalCenter: parent.verticalCenter
                        textFormat: Text.PlainText
                        text: modelData.name
                        font.pixelSize: 13
                        fontSizeMode: Text.HorizontalFit
                        minimumPixelSize: 10
                        elide: Text.ElideRight
                        font.weight: parent.selected ? Font.Black : Font.Normal
                        color: parent.selected ? Theme.accent : Theme.text
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: if (root.settings) root.settings.language = modelData.code
                    }
                    Accessible.role: Accessible.RadioButton
                    Accessible.name: modelData.name
                    Accessible.checked: selected
                    Accessible.description: L10n.text("介面語言")
                    activeFocusOnTab: selected || (chips.selectedIndex < 0 && index === 0)
                    Keys.onPressed: event => {
                        const move = { [Qt.Key_Left]: -1, [Qt.Key_Right]: 1, [Qt.Key_Up]: -chips.columns, [Qt.Key_Down]: chips.columns }
                        if (KeyPress.activates(event)) {
                            if (root.settings) root.settings.language = modelData.code
                        } else if (move[event.key] !== undefined) {
                            chips.focusChip(index + move[event.key])
                            event.accepted = true
                        }
                    }
                    FocusRing { baseRadius: 8 }
                }
            }
        }
    }

    Card {
        objectName: "appearanceSection"
        SectionTitle { title: L10n.text("外觀與啟動") }
        Segmented {
            objectName: "appearancePicker"
            label: L10n.text("外觀與啟動")
            options: [["system", L10n.text("跟隨系統")], ["light", L10n.text("淺色")], ["dark", L10n.text("深色")]]
            value: root.settings ? root.settings.appearance : "system"
            onPicked: v => {
                if (!root.settings || root.settings.appearance === v) return
                root.settings.appearance = v
                if (root.actions) root.actions.applyAppearance()
            }
        }
        Divider {}
        Column {
            width: parent.width
            spacing: 3
            LabelRow {
                width: parent.width
                label: L10n.text("在 Dock 顯示圖示")
                Toggle {
                    objectName: "dockToggle"
                    label: L10n.text("在 Dock 顯示圖示")
                    checked: root.settings ? root.settings.showDock : true
                    onToggled: on => { if (root.settings) root.settings.showDock = on }
                }
            }
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: L10n.text("開啟後，說箋會出現在 Dock，一點就能開啟。")
                font.pixelSize: 12
                color: Theme.muted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
        Divider {}
        LabelRow {
            width: parent.width
            label: L10n.text("開機自動啟動說箋")
            Toggle {
                objectName: "loginToggle"
                label: L10n.text("開機自動啟動說箋")
                checked: root.actions ? root.actions.launchAtLogin : false
                onToggled: on => { if (root.actions) root.actions.setLaunchAtLogin(on) }
            }
        }
    }

    UpdateSettingsCard {
        objectName: "updateSettings"
        width: parent.width
        updates: root.updates
        actions: root.actions
    }

    Card {
        objectName: "privacySection"
        SectionTitle { title: L10n.text("隱私與權限") }
        LabelRow {
            width: parent.width
            label: L10n.text("語音送雲端辨識")
            LinkButton {
                objectName: "consentButton"
                text: root.settings && root.settings.consent ? L10n.text("已同意 · 改成不同意") : L10n.text("未同意 · 改成同意")
                // What the choice is about (its row's label), not the bare word.
                Accessible.description: L10n.text("語音送雲端辨識")
                onAction: if (root.settings) root.settings.consent = !root.settings.consent
            }
        }
        Divider {}
        LabelRow {
            width: parent.width
            label: L10n.text("重新跑一次設定引導")
            LinkButton {
                objectName: "onboardingButton"
                text: L10n.text("開始 ›")
                Accessible.description: L10n.text("重新跑一次設定引導")
                onAction: if (root.actions) root.actions.openOnboarding()
            }
        }
    }
}
