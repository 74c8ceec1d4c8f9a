import QtQuick
import QtQuick.Controls.Basic as Controls
import QtQuick.Templates as T
import Shuojian.Common

// The account card of the My page: signed in or not, the sign-in button, why a sign-in failed,
// sign-out and deletion each after a confirmation sheet. Everything follows the model (AuthModel);
// every button calls one of its actions. Draws nothing while the service does not offer accounts.
Item {
    id: root
    // The account model: state, failure, signOutError, deleteError, deleteWaitingForBrowser,
    // offered, unopenedPage, handlerProblem, and the actions.
    property QtObject model

    readonly property bool offered: model !== null && model.offered
    readonly property string authState: model ? String(model.state) : "signedOut"
    readonly property string phase: authState === "signingIn" ? "signingIn"
        : (authState === "signedOut" || authState === "failed") ? "signedOut" : "signedIn"
    readonly property bool deleting: authState === "deleting"
    // The page no browser could be opened with (empty while none).
    readonly property string unopenedPage: model ? String(model.unopenedPage) : ""
    // Why the browser's answer may not reach this program (empty while nothing stands in the way).
    readonly property string handlerProblem: model ? String(model.handlerProblem) : ""
    readonly property Item windowFocus: Window.activeFocusItem
    // A section of its own for the window's focus keeper: a control that goes (the sign-in button
    // as the sign-in starts) leaves the focus on another control of the card, else on its heading.
    readonly property Item focusHeading: heading
    readonly property color deleteRed: Theme.dark ? Qt.rgba(1.0, 0.45, 0.40, 1) : Qt.rgba(0.78, 0.22, 0.18, 1)

    visible: offered
    implicitWidth: 480
    implicitHeight: offered ? column.implicitHeight : 0

    // The notice of a failed sign-in, by failure code: [title, body].
    function failureNotice(code) {
        const retry = L10n.text("請檢查網路後，再試一次。");
        const title = L10n.text("登入沒有完成");
        switch (code) {
        case "device_cooling": return [L10n.text("這台 Mac 暫時不能登入"), L10n.text("請 24 小時後再試。")];
        case "rate_limited": return [title, L10n.text("嘗試太多次了，請稍後再試。")];
        case "bad_credential": return [title, L10n.text("請再試一次。")];
        case "apple_unavailable": return [title, L10n.text("Apple 暫時無法驗證，請稍後再試。")];
        case "timed_out": return [title, L10n.text("登入逾時了，請重新開始。")];
        case "apple_error": return [title, L10n.text("Apple 回報了問題，請稍後再試。")];
        case "device_not_linked": return [title, L10n.text("這台 Mac 還沒連結到帳號，請再登入一次。")];
        default: return [title, retry];
        }
    }

    component Notice: Rectangle {
        id: notice
        property string title
        property string body
        width: parent ? parent.width : 300
        height: noticeColumn.implicitHeight + 20
        radius: 8
        color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.12)
        Column {
            id: noticeColumn
            x: 10
            y: 10
            width: parent.width - 20
            spacing: 3
            Text {
                objectName: "noticeTitle"
                width: parent.width
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: notice.title
                font.pixelSize: 13
                font.bold: true
                color: Theme.accent
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "noticeBody"
                width: parent.width
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: notice.body
                font.pixelSize: 13
                color: Theme.text
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    Column {
        id: column
        width: root.width
        spacing: 8

        Item {
            width: parent.width
            height: 5
            Rectangle {
                y: 2
                width: parent.width
                height: 1
                color: Theme.cardBorder
            }
        }
        Text {
            id: heading
            objectName: "heading"
            textFormat: Text.PlainText
            text: L10n.text("Apple 帳號")
            font.pixelSize: 14
            font.weight: Font.Black
            color: Theme.text
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }

        // Signing in.
        Column {
            objectName: "signingIn"
            visible: root.phase === "signingIn"
            width: parent.width
            spacing: 8
            Row {
                spacing: 8
                Spinner { anchors.verticalCenter: parent.verticalCenter; visible: root.phase === "signingIn" }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    text: L10n.text("正在等待 Apple 登入…")
                    font.pixelSize: 14
                    font.bold: true
                    color: Theme.text
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            Text {
                objectName: "signInWindowNote"
                visible: root.unopenedPage === ""
                width: parent.width
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: L10n.text("請在開啟的登入視窗完成登入。")
                font.pixelSize: 13
                color: Theme.muted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            // No browser could be opened: the page's address, to open by hand.
            UnopenedLink {
                objectName: "signInUnopened"
                copyName: "copySignInPageButton"
                address: root.unopenedPage
                onCopyRequested: root.model.copyUnopenedPage()
            }
            // The desktop may not hand the browser's answer back to this program: why, in the
            // system's words. The sign-in waits all the same.
            Text {
                objectName: "handlerProblemNote"
                visible: root.handlerProblem !== ""
                width: parent.width
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: L10n.text("這台電腦無法設定成把瀏覽器的登入結果交回說箋：%@", [root.handlerProblem])
                font.pixelSize: 13
                color: Theme.muted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            SecondaryButton {
                objectName: "cancelSignInButton"
                title: L10n.text("取消")
                onAction: root.model.cancelSignIn()
            }
        }

        // Signed out.
        Column {
            objectName: "signedOut"
            visible: root.phase === "signedOut"
            width: parent.width
            spacing: 8
            Notice {
                objectName: "failureNotice"
                visible: root.authState === "failed"
                title: root.failureNotice(root.model ? String(root.model.failure) : "")[0]
                body: root.failureNotice(root.model ? String(root.model.failure) : "")[1]
            }
            // Made anew each time the signed-out phase shows, so its style is the appearance's at
            // that moment, as a system button would be.
            Loader {
                objectName: "signInButtonLoader"
                width: 220
                height: 36
                active: root.phase === "signedOut"
                sourceComponent: SignInButton {
                    objectName: "signInButton"
                    onAction: root.model.signIn()
                }
            }
            Text {
                objectName: "privacyNote"
                width: parent.width
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: L10n.text("使用 Apple 登入時，說箋只保存一組匿名代碼：由 Apple 帳號識別碼經不可逆的加密雜湊算出。不保存你的姓名或電子郵件地址，包括隱藏的轉寄地址。")
                font.pixelSize: 12
                color: Theme.muted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        // Signed in.
        Column {
            objectName: "signedIn"
            visible: root.phase === "signedIn"
            width: parent.width
            spacing: 8
            Column {
                objectName: "deletingRow"
                visible: root.deleting
                width: parent.width
                spacing: 8
                Row {
                    spacing: 8
                    Spinner { anchors.verticalCenter: parent.verticalCenter; visible: root.deleting }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        textFormat: Text.PlainText
                        text: L10n.text("正在刪除帳號…")
                        font.pixelSize: 14
                        font.bold: true
                        color: Theme.text
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
                Text {
                    width: parent.width
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    text: L10n.text("請稍候，不要關閉說箋。")
                    font.pixelSize: 13
                    color: Theme.muted
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                UnopenedLink {
                    objectName: "deleteUnopened"
                    copyName: "copyDeletePageButton"
                    address: root.unopenedPage
                    onCopyRequested: root.model.copyUnopenedPage()
                }
                // The browser confirmation of a deletion can be left open for good: let it go.
                SecondaryButton {
                    objectName: "cancelDeletionButton"
                    visible: root.model !== null && root.model.deleteWaitingForBrowser
                    title: L10n.text("取消")
                    onAction: root.model.cancelDeletion()
                }
            }
            Notice {
                objectName: "signOutNotice"
                visible: root.model !== null && root.model.signOutError
                title: L10n.text("登出沒有完成")
                body: L10n.text("請檢查網路後，再試一次。")
            }
            Notice {
                objectName: "deleteNotice"
                visible: root.model !== null && root.model.deleteError
                title: L10n.text("刪除沒有完成")
                body: L10n.text("請檢查網路後，再試一次。")
            }
            Row {
                spacing: 8
                SecondaryButton {
                    objectName: "signOutButton"
                    anchors.verticalCenter: parent.verticalCenter
                    title: L10n.text("登出")
                    enabled: !root.deleting
                    opacity: root.deleting ? 0.45 : 1
                    onAction: root.model.askSignOut()
                }
                Item {
                    objectName: "deleteLink"
                    anchors.verticalCenter: parent.verticalCenter
                    implicitWidth: deleteText.implicitWidth + 8
                    implicitHeight: deleteText.implicitHeight + 8
                    width: implicitWidth
                    height: implicitHeight
                    enabled: !root.deleting
                    opacity: root.deleting ? 0.45 : 1
                    Text {
                        id: deleteText
                        anchors.centerIn: parent
                        textFormat: Text.PlainText
                        text: L10n.text("刪除帳號")
                        font.pixelSize: 12
                        font.underline: true
                        color: root.deleteRed
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: root.model.askDelete()
                    }
                    Accessible.role: Accessible.Button
                    Accessible.name: deleteText.text
                    Accessible.onPressAction: if (enabled) root.model.askDelete()
                    activeFocusOnTab: true
                    Keys.onPressed: event => { if (KeyPress.activates(event)) root.model.askDelete() }
                    FocusRing { gap: 1; baseRadius: 4 }
                }
            }
        }
    }

    // The confirmation sheets: modal, shown exactly while the state asks for them; Esc is "取消".
    component Sheet: Controls.Popup {
        id: sheet
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        modal: true
        closePolicy: Controls.Popup.NoAutoClose
        padding: 24
        // The keyboard goes into the sheet (opened() gives it to "取消"); Tab stays inside; closed,
        // it goes back to what had it before (focusBefore: the button that asked).
        focus: true
        property Item focusBefore: null
        onClosed: if (focusBefore && focusBefore.visible && focusBefore.enabled) focusBefore.forceActiveFocus(Qt.TabFocusReason)
        // The sheet's question, its heading; a screen reader names the sheet (a dialog) by it.
        property string question
        Binding {
            target: sheet.contentItem && sheet.contentItem.parent ? sheet.contentItem.parent.Accessible : null
            property: "name"
            value: sheet.question
        }
        background: Rectangle {
            color: Theme.windowBg
            radius: 12
            border.color: Theme.cardBorder
            border.width: 1
        }
    }

    Sheet {
        id: signOutSheet
        objectName: "signOutSheet"
        visible: root.offered && root.authState === "confirmSignOut"
        onAboutToShow: focusBefore = root.windowFocus
        onOpened: signOutCancel.forceActiveFocus(Qt.TabFocusReason)
        question: L10n.text("要登出 Apple 帳號嗎？")
        contentItem: Column {
            objectName: "signOutSheetContent"
            width: 380 - 48
            spacing: 12
            // Inside the sheet: a modal sheet lets only its own shortcuts through.
            Shortcut {
                sequence: "Esc"
                enabled: signOutSheet.visible
                onActivated: root.model.cancelSignOut()
            }
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: signOutSheet.question
                font.pixelSize: 17
                font.weight: Font.Black
                color: Theme.text
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Item {
                width: parent.width
                height: signOutButtons.height + 6
                Row {
                    id: signOutButtons
                    y: 6
                    anchors.right: parent.right
                    spacing: 10
                    SecondaryButton {
                        id: signOutCancel
                        objectName: "signOutCancel"
                        title: L10n.text("取消")
                        onAction: root.model.cancelSignOut()
                    }
                    SecondaryButton {
                        objectName: "signOutConfirm"
                        title: L10n.text("登出")
                        onAction: root.model.signOut()
                    }
                }
            }
        }
    }

    Sheet {
        id: deleteSheet
        objectName: "deleteSheet"
        visible: root.offered && root.authState === "confirmDelete"
        onAboutToShow: focusBefore = root.windowFocus
        onOpened: deleteCancel.forceActiveFocus(Qt.TabFocusReason)
        question: L10n.text("要刪除帳號嗎？")
        contentItem: Column {
            objectName: "deleteSheetContent"
            width: 440 - 48
            spacing: 12
            Shortcut {
                sequence: "Esc"
                enabled: deleteSheet.visible
                onActivated: root.model.cancelDelete()
            }
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: deleteSheet.question
                font.pixelSize: 17
                font.weight: Font.Black
                color: Theme.text
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Column {
                width: parent.width
                spacing: 6
                Repeater {
                    model: [L10n.text("會刪除這個 Apple 帳號與說箋的連結，以及雲端上的帳號資料。"),
                            L10n.text("所有已連結的裝置都會登出。"),
                            L10n.text("刪除後無法復原。"),
                            L10n.text("接著會請你用 Apple 再確認一次身分。")]
                    delegate: Row {
                        width: parent.width
                        spacing: 8
                        Text {
                            id: bullet
                            textFormat: Text.PlainText
                            text: "•"
                            font.pixelSize: 13
                            color: Theme.text
                        }
                        Text {
                            width: parent.width - bullet.width - 8
                            wrapMode: Text.Wrap
                            textFormat: Text.PlainText
                            text: modelData
                            font.pixelSize: 13
                            color: Theme.text
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }
                }
            }
            Item {
                width: parent.width
                height: deleteButtons.height + 6
                Row {
                    id: deleteButtons
                    y: 6
                    anchors.right: parent.right
                    spacing: 10
                    SecondaryButton {
                        id: deleteCancel
                        objectName: "deleteCancel"
                        anchors.verticalCenter: parent.verticalCenter
                        title: L10n.text("取消")
                        onAction: root.model.cancelDelete()
                    }
                    FaceButton {
                        objectName: "deleteConfirm"
                        anchors.verticalCenter: parent.verticalCenter
                        title: L10n.text("刪除帳號")
                        fill: Qt.rgba(0.78, 0.22, 0.18, 1)
                        textColor: "white"
                        onAction: root.model.deleteAccount()
                    }
                }
            }
        }
    }
}
