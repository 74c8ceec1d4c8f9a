import QtQuick
import Shuojian.Common

// The main window's content: the sidebar, a divider and the chosen page in a vertical scroll
// area. Every model may be null (its part then shows defaults or nothing).
Rectangle {
    id: root
    objectName: "mainRoot"
    property QtObject nav
    property QtObject settings
    property QtObject actions
    property QtObject greeting
    property QtObject main
    property QtObject perm
    property QtObject usage
    property QtObject dictation
    property QtObject announce
    property QtObject updates
    property QtObject account
    property QtObject contact

    readonly property string page: nav ? nav.page : "首頁"

    width: 860
    height: 640
    color: Theme.windowBg

    MainSidebar {
        id: sidebar
        objectName: "sidebar"
        width: 220
        height: parent.height
        nav: root.nav
        settings: root.settings
        actions: root.actions
    }
    Rectangle {
        id: divider
        x: sidebar.width
        width: 1
        height: parent.height
        color: Theme.cardBorder
    }
    Flickable {
        id: scroller
        objectName: "pageScroller"
        x: divider.x + 1
        width: parent.width - x
        height: parent.height
        clip: true
        contentWidth: width
        contentHeight: pageLoader.height + 52
        boundsBehavior: Flickable.StopAtBounds

        Loader {
            id: pageLoader
            objectName: "pageLoader"
            x: 32
            y: 26
            width: scroller.width - 64
            sourceComponent: root.page === "我的" ? myPage
                           : root.page === "設定" ? settingsPage
                           : root.page === "使用說明" ? helpPage
                           : root.page === "聯絡我們" ? contactPage
                           : homePage
            onLoaded: scroller.contentY = 0
        }
    }

    PageScrollBar {
        objectName: "pageScrollBar"
        anchors.right: parent.right
        height: parent.height
        flickable: scroller
    }

    Component.onCompleted: if (main) main.contentShown()

    FocusKeeper {}
    // The window opens with the focus on the current page's entry of the sidebar.
    function focusFirst() {
        const row = sidebar.currentRow()
        if (row)
            row.forceActiveFocus(Qt.ActiveWindowFocusReason)
    }
    // The keyboard focus moving to a control of the page scrolls the page to show it whole.
    readonly property Item focusItem: Window.activeFocusItem
    onFocusItemChanged: revealFocus()
    function revealFocus() {
        const f = focusItem
        let p = f
        while (p && p !== pageLoader)
            p = p.parent
        if (!p || scroller.height <= 0)
            return
        const r = f.mapToItem(scroller.contentItem, 0, 0, f.width, f.height)
        const top = r.y - 16
        const bottom = r.y + r.height + 16
        if (top < scroller.contentY)
            scroller.contentY = Math.max(0, top)
        else if (bottom > scroller.contentY + scroller.height)
            scroller.contentY = Math.max(0, Math.min(scroller.contentHeight - scroller.height, bottom - scroller.height))
    }

    Component {
        id: homePage
        HomePage {
            settings: root.settings
            actions: root.actions
            greeting: root.greeting
            perm: root.perm
            usage: root.usage
            dictation: root.dictation
            announce: root.announce
            updates: root.updates
        }
    }
    Component {
        id: myPage
        MyPage {
            main: root.main
            settings: root.settings
            actions: root.actions
            usage: root.usage
            updates: root.updates
            account: root.account
        }
    }
    Component {
        id: settingsPage
        SettingsPage {
            main: root.main
            settings: root.settings
            actions: root.actions
            usage: root.usage
            updates: root.updates
        }
    }
    Component {
        id: helpPage
        HelpPage {
            settings: root.settings
            actions: root.actions
        }
    }
    Component {
        id: contactPage
        // The contact view comes from diagnostics; without its model the place stays empty.
        Loader {
            objectName: "contactSlot"
            width: parent ? parent.width : 0
            active: root.contact !== null
            Component.onCompleted: if (root.contact) setSource("qrc:/shuojian/diagnostics/ContactView.qml", { model: root.contact })
        }
    }
}
