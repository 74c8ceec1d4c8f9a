import QtQuick
import Shuojian.Common

// Where a link was clicked that no browser could open: says so, shows the address as plain
// selectable text, and copies it. Hidden while there is nothing to show.
// With `links` (a LinkOpener) it shows that opener's unopened address when it was clicked at
// `place`, and copies through it; a view that keeps such an address itself sets `address` and
// copies on copyRequested.
Column {
    id: root
    property QtObject links: null
    property string place: ""
    property string address: links !== null && String(links.place) === place ? String(links.unopened) : ""
    signal copyRequested(string address)
    // The copy button's object name, for a view with more than one such note.
    property string copyName: "copyUnopenedLink"

    property bool copied: false
    onAddressChanged: {
        copied = false
        if (address !== "")
            Qt.callLater(reveal)
    }

    // A note that appears below the fold of a scrolling page is scrolled into view, so the click
    // that made it never looks like it did nothing.
    function reveal() {
        if (!visible)
            return
        let f = parent
        while (f && !(f.contentItem !== undefined && f.contentY !== undefined && f.contentHeight !== undefined))
            f = f.parent
        if (!f || f.height <= 0)
            return
        if (parent && parent.forceLayout)
            parent.forceLayout()
        const r = mapToItem(f.contentItem, 0, 0, width, height)
        const bottom = r.y + r.height + 16
        // Its bottom into view, never its top out of it (a note taller than the page shows its top).
        if (bottom > f.contentY + f.height)
            f.contentY = Math.max(0, Math.min(bottom - f.height, r.y - 16))
    }

    visible: address !== ""
    width: parent ? parent.width : 300
    spacing: 6

    Text {
        objectName: "unopenedNote"
        width: parent.width
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        text: L10n.text("無法開啟瀏覽器。請複製下面的連結，貼到瀏覽器的網址列繼續。")
        font.pixelSize: 13
        color: Theme.text
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    TextEdit {
        objectName: "unopenedLink"
        width: parent.width
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.WrapAnywhere
        textFormat: TextEdit.PlainText
        text: root.address
        font.pixelSize: 12
        color: Theme.muted
        selectedTextColor: Theme.text
        selectionColor: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.3)
        Accessible.name: text
    }
    SecondaryButton {
        objectName: root.copyName
        title: root.copied ? L10n.text("已複製") : L10n.text("複製連結")
        onAction: {
            if (root.links !== null)
                root.links.copy(root.address)
            else
                root.copyRequested(root.address)
            root.copied = true
            copiedTimer.restart()
        }
        Timer {
            id: copiedTimer
            interval: 1500
            onTriggered: root.copied = false
        }
    }
}
