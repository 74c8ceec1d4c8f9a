import QtQuick
import Shuojian.Common

// The home page: greeting and hint, announcement and update notes, the repair card when needed,
// status chips, the hotkey warning, two recommended switches, today's units and the last text.
Column {
    id: root
    objectName: "homePage"
    property QtObject settings
    property QtObject actions
    property QtObject greeting
    property QtObject perm
    property QtObject usage
    property QtObject dictation
    property QtObject announce
    property QtObject updates

    readonly property bool forced: announce ? announce.forced === true : false
    readonly property bool keyboardGroupMissing: perm ? (!!perm.listenCommand && perm.listenBad === true) : false
    readonly property bool noKeyboard: perm ? perm.noKeyboard === true : false
    readonly property string lastText: dictation && dictation.lastText ? String(dictation.lastText) : ""

    spacing: 14

    // Header
    Column {
        width: parent.width
        spacing: 6
        Text {
            objectName: "greeting"
            width: parent.width
            elide: Text.ElideRight
            textFormat: Text.PlainText
            text: L10n.text(root.greeting ? root.greeting.key : "早安")
            font.pixelSize: 26
            font.weight: Font.Black
            color: Theme.text
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            objectName: "hint"
            width: parent.width
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: root.forced ? L10n.text("版本過舊，說話暫停；更新後即可使用。") : L10n.text("按兩下 Control 說話，講完停一下就送出。")
            color: Theme.muted
            font.pixelSize: 14
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    AnnounceHomeCards {
        width: parent.width
        announce: root.announce
        updates: root.updates
        actions: root.actions
    }

    Loader {
        width: parent.width
        active: root.perm ? root.perm.showRepair === true : false
        visible: active
        sourceComponent: PermRepairCard {
            objectName: "repairCard"
            perm: root.perm
            actions: root.actions
        }
    }

    Flow {
        objectName: "statusRow"
        width: parent.width
        spacing: 10
        StatusChip {
            objectName: "forcedChip"
            visible: root.forced
            enabled: false
            ok: false
            text: L10n.text("說話已停用，請先更新")
        }
        StatusChip {
            objectName: "micChip"
            visible: !root.forced
            readonly property bool bad: root.perm ? root.perm.micBad === true : false
            enabled: bad
            ok: !bad
            text: L10n.text("麥克風")
            onAction: if (bad && root.perm) root.perm.fixMic()
        }
        StatusChip {
            objectName: "axChip"
            visible: !root.forced
            readonly property bool bad: root.perm ? root.perm.axBad === true : false
            enabled: bad
            ok: !bad
            text: L10n.text("輔助使用（放字）")
            onAction: if (bad && root.perm) root.perm.fixAccessibility()
        }
        StatusChip {
            objectName: "netChip"
            visible: !root.forced
            enabled: false
            ok: root.usage ? root.usage.online === true : false
            text: ok ? L10n.text("已連線") : L10n.text("沒有網路")
        }
        StatusChip {
            objectName: "shortcutChip"
            visible: !root.forced && (root.perm ? root.perm.dictationOn === true : false) && !(root.settings && root.settings.dictationShortcutDone)
            ok: false
            text: L10n.text("系統聽寫快捷鍵未關 · 去修 ›")
            onAction: if (root.actions) root.actions.openSettings("dictation")
        }
    }

    // A chip's settings pane this desktop has no program for (the repair card says it for its own).
    SettingsMissNote {
        objectName: "homeSettingsNote"
        perm: root.perm
        visible: missed !== "" && !settled && !(root.perm && root.perm.showRepair === true)
    }

    Rectangle {
        objectName: "hotkeyWarning"
        // The tap failed, or it runs with nothing to read: no keyboard, or none this user may read.
        visible: root.perm ? (root.perm.ax === true && (root.perm.tapFailed === true || root.noKeyboard || root.keyboardGroupMissing)) : false
        width: parent.width
        height: visible ? warnRow.implicitHeight + 24 : 0
        radius: 10
        color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.1)
        Row {
            id: warnRow
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 10
            Rectangle {
                y: 5
                width: 8
                height: 8
                radius: 4
                color: Theme.accent
            }
            Column {
                width: parent.width - 18 - (listenButton.visible ? listenButton.width + 10 : 0)
                spacing: 4
                Text {
                    width: parent.width
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    // Where input monitoring is a group (Wayland: the keyboards are read), say how to join it.
                    text: root.noKeyboard
                          ? L10n.text("按兩下 Control 還沒啟動：找不到可以聽的鍵盤。接上鍵盤後就會自動開始，不用重開說箋。")
                          : root.keyboardGroupMissing
                          ? L10n.text("按兩下 Control 還沒啟動：說箋讀不到鍵盤。請在終端機執行 %@，再登出、重新登入。", [root.perm.listenCommand])
                          : L10n.text("按兩下 Control 還沒啟動：請在系統設定打開「輔助使用」；若已打開仍不行，再打開「輸入監控」")
                    font.pixelSize: 13
                    color: Theme.text
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Text {
                    objectName: "recheckOutcome"
                    visible: root.perm ? root.perm.recheckFailed === true : false
                    width: parent.width
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    text: L10n.text("已重新檢查：還是沒有啟動。")
                    font.pixelSize: 12
                    font.bold: true
                    color: Theme.accent
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            // Nothing to ask for here: the button checks again and retries the listener. Without a
            // keyboard there is nothing to retry: the listener takes one as it is plugged in.
            LinkButton {
                id: listenButton
                objectName: "requestListen"
                visible: !root.noKeyboard
                readonly property bool busy: root.perm ? root.perm.rechecking === true : false
                enabled: !busy
                text: busy ? L10n.text("檢查中…") : L10n.text("打開輸入監控設定")
                // Beside the repair card's button of the same name: what it checks.
                Accessible.description: L10n.text("按兩下 Control 的快捷鍵")
                onAction: if (root.actions) root.actions.recheck()
            }
        }
    }

    Card {
        objectName: "switchesCard"
        Text {
            textFormat: Text.PlainText
            text: L10n.text("推薦開關")
            font.pixelSize: 15
            font.weight: Font.Black
            color: Theme.text
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        SwitchRow {
            objectName: "subtitlesRow"
            // Without a speech recogniser there are no captions: the switch shows off and does
            // nothing, the stored setting stays as it is.
            readonly property bool available: root.actions ? root.actions.captionsAvailable === true : true
            width: parent.width
            enabled: available
            title: L10n.text("講話時顯示字幕")
            note: available ? L10n.text("錄音浮條上即時顯示字幕（Mac 內建語音辨識）。\n講完停一下，正式結果會放進游標所在的輸入框或對話窗。")
                            : L10n.text("這台電腦沒有可用的語音辨識，錄音浮條上不會顯示字幕。\n講完停一下，正式結果一樣會放進游標所在的輸入框或對話窗。")
            checked: available && (root.settings ? root.settings.subtitles : true)
            onToggled: on => {
                if (!root.settings) return
                root.settings.subtitles = on
                if (on && root.actions) root.actions.requestSpeech()
            }
        }
        Divider {}
        SwitchRow {
            objectName: "soundRow"
            width: parent.width
            title: L10n.text("提示音")
            checked: root.settings ? root.settings.sound : true
            onToggled: on => { if (root.settings) root.settings.sound = on }
        }
    }

    Card {
        objectName: "usageCard"
        Text {
            textFormat: Text.PlainText
            text: L10n.text("我的使用量")
            font.pixelSize: 15
            font.weight: Font.Black
            color: Theme.text
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Item {
            width: parent.width
            height: 70
            Column {
                x: 14
                width: parent.width - 28
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                Text {
                    textFormat: Text.PlainText
                    text: L10n.text("今天（這台 Mac）")
                    font.pixelSize: 12
                    color: Theme.muted
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Row {
                    spacing: 3
                    width: parent.width
                    Text {
                        id: figure
                        objectName: "unitsFigure"
                        readonly property real units: root.usage ? Number(root.usage.todayUnits) || 0 : 0
                        readonly property string formatted: root.actions ? root.actions.formatUnits(units) : "0"
                        textFormat: Text.PlainText
                        text: formatted
                        font.pixelSize: formatted.length < 8 ? 28 : (formatted.length < 10 ? 24 : 20)
                        font.weight: Font.Black
                        fontSizeMode: Text.HorizontalFit
                        minimumPixelSize: font.pixelSize / 2
                        width: Math.min(implicitWidth, parent.width - unit.implicitWidth - 3)
                        color: Theme.text
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text + " " + unit.text
                    }
                    Text {
                        id: unit
                        anchors.baseline: figure.baseline
                        textFormat: Text.PlainText
                        objectName: "unitsUnit"
                        text: L10n.plural("字", Math.trunc(figure.units))
                        font.pixelSize: 12
                        color: Theme.muted
                    }
                }
            }
        }
    }

    Card {
        objectName: "lastTextCard"
        Text {
            textFormat: Text.PlainText
            text: L10n.text("最近一句")
            font.pixelSize: 15
            font.weight: Font.Black
            color: Theme.text
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Item {
            visible: root.lastText !== ""
            width: parent.width
            height: visible ? Math.max(lastEdit.height, copyLast.implicitHeight) : 0
            TextEdit {
                id: lastEdit
                objectName: "lastText"
                width: parent.width - copyLast.width - 12
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                // A very long text is cut for drawing; the copy button takes the whole text.
                text: root.lastText.length > 2000 ? root.lastText.substring(0, 2000) + "…" : root.lastText
                font.pixelSize: 14
                color: Theme.muted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            LinkButton {
                id: copyLast
                objectName: "copyLastText"
                anchors.right: parent.right
                size: 14
                text: L10n.text("複製")
                // Beside the sidebar's "複製": what it copies.
                Accessible.description: L10n.text("最近一句")
                onAction: if (root.actions && root.dictation) root.actions.copyText(String(root.dictation.lastText))
            }
        }
        Text {
            objectName: "noLastText"
            visible: root.lastText === ""
            width: parent.width
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: L10n.text("還沒有。按兩下 Control 說說看。")
            font.pixelSize: 14
            color: Theme.muted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
