import QtQuick
import Shuojian.Common

// The My page: the update offer, the account section (from the account subsystem), the recent
// dictations and last week's report.
Column {
    id: root
    objectName: "myPage"
    property QtObject settings
    property QtObject actions
    property QtObject main
    property QtObject usage
    property QtObject updates
    property QtObject account

    readonly property var raw: usage && usage.raw ? usage.raw : ({})
    spacing: 14

    Text {
        textFormat: Text.PlainText
        text: L10n.text("我的")
        font.pixelSize: 26
        font.weight: Font.Black
        color: Theme.text
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    UpdateCard {
        objectName: "updateCard"
        updates: root.updates
    }
    TermsCard {
        objectName: "termsCard"
        terms: root.main ? root.main.newTermsModel(this) : null
    }
    Loader {
        objectName: "accountSlot"
        width: parent.width
        active: root.account !== null
        visible: active
        Component.onCompleted: if (root.account) setSource("qrc:/shuojian/account/AccountSection.qml", { model: root.account })
    }
    RecentCard {
        objectName: "recentCard"
        width: parent.width
        list: root.main ? root.main.newRecentList(this) : null
    }
    Loader {
        objectName: "weekReportSlot"
        width: parent.width
        active: root.actions ? root.actions.weekReportShows(root.raw) : false
        visible: active
        sourceComponent: WeekReportCard {
            objectName: "weekReport"
            card: root.actions.weekReport(root.raw)
        }
    }
}
