import QtQuick
import Shuojian.Common

// The announcement feed on the home page: the forced-update card while this build is below the
// minimum, else one card with the update offer and the unread notice, else nothing. Feed texts
// are drawn as plain text.
Item {
    id: root
    property QtObject announce
    property QtObject updates
    property QtObject actions

    readonly property bool forced: announce ? announce.forced === true : false
    readonly property bool hasUpdate: announce ? announce.hasUpdate === true : false
    readonly property bool hasNotice: announce ? announce.hasNotice === true : false
    readonly property bool canUpdate: announce ? announce.canUpdate === true : false
    readonly property string shows: forced ? "forced" : ((hasUpdate || hasNotice) ? "info" : "")

    width: parent ? parent.width : 0
    implicitHeight: shows === "forced" ? forcedCard.implicitHeight : (shows === "info" ? infoCard.implicitHeight : 0)
    height: implicitHeight
    visible: shows !== ""

    function update() {
        if (updates && updates.canCheckForUpdates && updates.canCheckForUpdates()) updates.checkNow()
        else if (announce) announce.openDownloadPage()
    }
    function noticeText(key) {
        const t = announce && announce.noticeText ? announce.noticeText(key) : ""
        return t ? String(t) : ""
    }

    AlertCard {
        id: forcedCard
        objectName: "forcedCard"
        visible: root.shows === "forced"
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: L10n.text("請更新到新版本")
            font.pixelSize: 18
            font.weight: Font.Black
            color: Theme.accent
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: L10n.text("目前版本已不再支援，請先更新才能繼續使用語音輸入。")
            font.pixelSize: 14
            color: Theme.text
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        UpdateButton {
            objectName: "forcedUpdate"
            visible: root.canUpdate
            width: parent.width
            full: true
            onAction: root.update()
        }
        Row {
            objectName: "fallbackLine"
            visible: root.announce ? root.announce.downloadURL !== "" : false
            anchors.horizontalCenter: parent.horizontalCenter
            readonly property var pieces: L10n.text("更新沒反應？到%@手動下載").split("%@")
            Text {
                textFormat: Text.PlainText
                text: parent.pieces[0]
                font.pixelSize: 13
                color: Theme.muted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            LinkButton {
                objectName: "downloadLink"
                text: L10n.text("官網下載頁")
                font.underline: true
                font.bold: false
                onAction: if (root.announce) root.announce.openDownloadPage()
            }
            Text {
                visible: parent.pieces.length > 1
                textFormat: Text.PlainText
                text: parent.pieces.length > 1 ? parent.pieces[1] : ""
                font.pixelSize: 13
                color: Theme.muted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
        UnopenedLink {
            objectName: "forcedUnopened"
            width: parent.width
            links: root.announce && root.announce.links ? root.announce.links : null
            place: "download"
        }
    }

    AlertCard {
        id: infoCard
        objectName: "infoCard"
        visible: root.shows === "info"
        Item {
            objectName: "updateRow"
            visible: root.hasUpdate
            width: parent.width
            height: visible ? Math.max(offer.implicitHeight, compact.height) : 0
            Column {
                id: offer
                width: parent.width - (compact.visible ? compact.width + 12 : 0)
                spacing: 4
                Text {
                    width: parent.width
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    readonly property string version: root.announce && root.announce.updateVersionText ? root.announce.updateVersionText : ""
                    text: version !== "" ? L10n.text("有新版本 %@", [version]) : L10n.text("有新版本")
                    font.pixelSize: 18
                    font.weight: Font.Black
                    color: Theme.accent
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Repeater {
                    model: root.announce && root.announce.updateNotes ? root.announce.updateNotes.slice(0, 50) : []
                    Row {
                        spacing: 6
                        width: offer.width
                        Text { textFormat: Text.PlainText; text: "•"; font.pixelSize: 14; color: Theme.text }
                        Text {
                            width: parent.width - 14
                            wrapMode: Text.Wrap
                            maximumLineCount: 6
                            elide: Text.ElideRight
                            textFormat: Text.PlainText
                            text: modelData
                            font.pixelSize: 14
                            color: Theme.text
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }
                }
            }
            UpdateButton {
                id: compact
                objectName: "compactUpdate"
                visible: root.canUpdate
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                onAction: root.update()
            }
        }
        UnopenedLink {
            objectName: "updateUnopened"
            visible: root.hasUpdate && address !== ""
            width: parent.width
            links: root.announce && root.announce.links ? root.announce.links : null
            place: "download"
        }
        Divider { visible: root.hasUpdate && root.hasNotice }
        Column {
            objectName: "notice"
            visible: root.hasNotice
            width: parent.width
            spacing: 6
            Text {
                textFormat: Text.PlainText
                text: L10n.text("新公告")
                font.pixelSize: 13
                font.bold: true
                color: Theme.accent
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "noticeTitle"
                width: parent.width
                wrapMode: Text.Wrap
                maximumLineCount: 4
                elide: Text.ElideRight
                textFormat: Text.PlainText
                text: root.hasNotice ? root.noticeText("title") : ""
                font.pixelSize: 17
                font.weight: Font.Black
                color: Theme.text
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Text {
                objectName: "noticeBody"
                readonly property string body: root.hasNotice ? root.noticeText("body") : ""
                visible: body !== ""
                width: parent.width
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                textFormat: Text.PlainText
                text: body
                font.pixelSize: 14
                color: Theme.muted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Item {
                width: parent.width
                height: dismiss.implicitHeight
                LinkButton {
                    id: dismiss
                    objectName: "dismissNotice"
                    anchors.right: parent.right
                    size: 14
                    text: L10n.text("知道了")
                    onAction: if (root.announce) root.announce.markRead(root.announce.noticeId)
                }
            }
        }
    }
}
