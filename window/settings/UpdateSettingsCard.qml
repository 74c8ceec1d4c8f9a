import QtQuick
import Shuojian.Common

// The update section of the settings page. Where the updater cannot update by itself (packages
// come from the system's package manager), the mode and the daily check show disabled.
Card {
    id: root
    property QtObject updates
    property QtObject actions
    readonly property bool automatic: actions ? actions.automaticUpdates === true : false
    readonly property bool autoDownload: updates ? updates.autoDownload === true : false
    readonly property bool checking: updates ? updates.checking === true : false

    Text { textFormat: Text.PlainText; text: L10n.text("更新"); font.pixelSize: 15; font.weight: Font.Black; color: Theme.text; Accessible.role: Accessible.Heading; Accessible.name: text }
    Flow {
        width: parent.width
        spacing: 10
        Text {
            objectName: "currentVersion"
            textFormat: Text.PlainText
            text: L10n.text("目前版本 %@", [root.actions ? root.actions.versionLabel : ""])
            font.pixelSize: 13
            color: Theme.muted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text { textFormat: Text.PlainText; text: "·"; font.pixelSize: 13; color: Theme.muted }
        Text {
            objectName: "lastCheck"
            textFormat: Text.PlainText
            text: L10n.text("上次檢查：%@", [root.updates && root.actions && !isNaN(root.updates.lastCheck)
                                              ? root.actions.relativeDateTime(root.updates.lastCheck) : L10n.text("尚未檢查")])
            font.pixelSize: 13
            color: Theme.muted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
    Divider {}
    Text { textFormat: Text.PlainText; text: L10n.text("更新方式"); font.pixelSize: 15; color: Theme.text; Accessible.role: Accessible.StaticText; Accessible.name: text }
    Segmented {
        objectName: "updateMode"
        label: L10n.text("更新方式")
        enabled: root.automatic
        opacity: enabled ? 1 : 0.5
        options: [["remind", L10n.text("有新版時提醒我")], ["auto", L10n.text("自動下載並安裝")]]
        value: root.autoDownload ? "auto" : "remind"
        onPicked: v => { if (root.updates) root.updates.setAutoDownload(v) }
    }
    Text {
        objectName: "updateModeNote"
        width: parent.width
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        // Without an updater of its own the program only tells of a new version.
        text: !root.automatic ? L10n.text("有新版時會在首頁告訴你，按「立即更新」打開下載頁；說箋不會自己下載或安裝。")
            : root.autoDownload ? L10n.text("背景下載，下次關閉說箋時換新版；錄音中不會更新。") : L10n.text("只提醒，按下「立即更新」才安裝；錄音中不會更新。")
        font.pixelSize: 12
        color: Theme.muted
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Divider {}
    LabelRow {
        width: parent.width
        label: L10n.text("每天開啟時自動檢查新版本")
        Toggle {
            objectName: "autoChecks"
            enabled: root.automatic
            opacity: enabled ? 1 : 0.5
            label: L10n.text("每天開啟時自動檢查新版本")
            checked: root.updates ? root.updates.autoChecks === true : false
            onToggled: on => { if (root.updates) root.updates.setAutoChecks(on) }
        }
    }
    Divider {}
    Flow {
        width: parent.width
        spacing: 10
        SecondaryButton {
            id: checkNow
            objectName: "checkNow"
            enabled: root.updates ? (!root.checking && root.updates.canCheckForUpdates()) : false
            opacity: enabled ? 1 : 0.5
            title: root.checking ? L10n.text("檢查中…") : L10n.text("立即檢查更新 ›")
            onAction: if (enabled && root.updates) root.updates.checkNow()
        }
        Text {
            objectName: "checkResult"
            visible: root.updates ? root.updates.result !== "" : false
            height: Math.max(implicitHeight, checkNow.height)
            verticalAlignment: Text.AlignVCenter
            textFormat: Text.PlainText
            text: root.updates ? root.updates.result : ""
            font.pixelSize: 12
            color: Theme.muted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
