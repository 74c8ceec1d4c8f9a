import QtQuick
import Shuojian.Common

// The sidebar: product title, the four page entries, the device code card, the contact row and
// the version line. The "新" badges show on "我的" and on the contact row until first visited.
Rectangle {
    id: root
    property QtObject nav
    property QtObject settings
    property QtObject actions

    readonly property var entries: [
        { title: "首頁", glyph: "⌂" },
        { title: "我的", glyph: "◉" },
        { title: "設定", glyph: "⚙" },
        { title: "使用說明", glyph: "?" }
    ]
    color: Theme.sidebarBg

    // The entry of the page that shows (the contact row for the contact page).
    function currentRow() {
        const page = nav ? nav.tab : "首頁"
        if (page === "聯絡我們")
            return contactRow
        for (let i = 0; i < entries.length; ++i)
            if (entries[i].title === page)
                return entryRows.itemAt(i)
        return entryRows.itemAt(0)
    }

    // The focus, while on an entry, follows the page chosen by other means (a click, the tray's
    // menu), so the ring and the selection never mark two different entries.
    readonly property string tab: nav ? nav.tab : "首頁"
    onTabChanged: {
        let onEntry = contactRow.activeFocus
        for (let i = 0; i < entryRows.count; ++i)
            onEntry = onEntry || entryRows.itemAt(i).activeFocus
        const row = currentRow()
        if (onEntry && row && !row.activeFocus)
            row.forceActiveFocus(Qt.OtherFocusReason)
    }

    Column {
        id: entriesColumn
        x: 14
        y: 14
        width: root.width - 28
        spacing: 4

        Item {
            width: parent.width
            height: logo.height + 14
            LogoTitle {
                id: logo
                x: 6
                size: 28
            }
        }
        Repeater {
            id: entryRows
            model: root.entries
            delegate: SidebarRow {
                objectName: "entry" + index
                width: entriesColumn.width
                title: modelData.title
                glyph: modelData.glyph
                selected: root.nav ? root.nav.tab === modelData.title : false
                badge: modelData.title === "我的" && !(root.settings && root.settings.myPageSeen)
                onClicked: if (root.nav) root.nav.choose(modelData.title)
            }
        }
    }

    Column {
        id: footerColumn
        x: 14
        width: root.width - 28
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 14
        spacing: 0

        DeviceCodeCard {
            objectName: "deviceCodeCard"
            width: parent.width
            actions: root.actions
        }
        Item { width: 1; height: 6 }
        SidebarRow {
            id: contactRow
            objectName: "contactRow"
            width: parent.width
            title: "聯絡我們"
            glyph: "✉"
            selected: root.nav ? root.nav.tab === "聯絡我們" : false
            badge: !(root.settings && root.settings.contactSeen)
            onClicked: if (root.nav) root.nav.chooseContact()
        }
        Item { width: 1; height: 4 }
        Text {
            objectName: "version"
            x: 12
            width: parent.width - 12
            elide: Text.ElideRight
            textFormat: Text.PlainText
            text: root.actions ? root.actions.versionLabel : ""
            font.pixelSize: 11
            font.family: "monospace"
            color: Theme.muted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
