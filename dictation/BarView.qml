import QtQuick
import Shuojian.Common

// The floating bar's content: a dark pill resting 12 above the bottom of the 640 × 230 panel,
// drawing the dictation's current phase. Every text from the controller (caption, messages, the
// held text, titles, notes, the chip) is plain text: markup in it is shown as typed.
Item {
    id: root
    width: 640
    height: 230

    // The dictation controller (its published fields and card operations), the display rules,
    // and the end mode ("pause", "ctrl", "both") read at each show.
    property QtObject d
    property QtObject fmt
    property string endMode: "both"

    // Frame of the pill in this item's coordinates; the window lets the mouse in only over it.
    readonly property rect cardFrame: Qt.rect(pill.x, pill.y, pill.width, pill.height)

    readonly property color cream: "#F3EFE8"
    readonly property color coral: "#FF6B5B"
    readonly property color sand: "#A9A095"
    readonly property color taupe: "#8A8075"
    readonly property color ochre: "#E8A04C"
    readonly property color charcoal: "#3A3532"
    readonly property color amber: "#F5B223"
    readonly property color ink: "#1E1D1B"

    readonly property var phase: d && d.phase ? d.phase : ({ "name": "idle" })
    readonly property string phaseName: phase.name !== undefined ? String(phase.name) : "idle"
    readonly property string phaseText: phase.text !== undefined ? String(phase.text) : ""
    readonly property bool warming: d ? !!d.warming : false
    readonly property bool trHint: d ? !!d.trHint : false
    readonly property string caption: d && d.caption ? String(d.caption) : ""
    readonly property string chipLabel: d && d.chipLabel ? String(d.chipLabel) : ""
    readonly property real elapsed: d ? Number(d.elapsed) : 0
    readonly property real level: d ? Number(d.level) : 0

    readonly property bool recording: phaseName === "recording"
    readonly property bool showLevels: recording && !warming
    readonly property bool showCaption: showLevels && caption.length > 0
    readonly property bool showTimeAndHint: showLevels && caption.length === 0
    readonly property bool showDots: (recording && warming) || phaseName === "thinking" || phaseName === "resending"
    readonly property bool chipShown: chipLabel.length > 0 && (recording || phaseName === "thinking" || phaseName === "done")

    // The pill never grows past the panel: with the chip beside them, the caption block and the
    // hint give up the room the chip takes (a 480-wide caption, the capsules and a chip would not
    // fit in 640 otherwise).
    readonly property real maxRow: width - 48
    readonly property real chipSpace: chipShown ? chip.width + 14 : 0
    readonly property real captionWidth: Math.min(480, maxRow - levels.implicitWidth - 14 - chipSpace)

    readonly property int remaining: fmt ? fmt.remainingSeconds(elapsed) : 120
    readonly property bool lastSeconds: remaining <= 10
    readonly property string remainingText: lastSeconds
        ? L10n.plural("%@ 秒後自動送出", remaining)
        : L10n.text("錄音中 剩餘 %@", [fmt ? fmt.minutesSeconds(remaining) : ""])
    readonly property color remainingColor: lastSeconds ? coral : Theme.accent
    readonly property string hintText: trHint ? L10n.text("說完再切換")
        : endMode === "pause" ? L10n.text("停一下就送出 · Esc 取消")
        : endMode === "ctrl" ? L10n.text("按 Control 就送出 · Esc 取消")
        : L10n.text("停一下或按 Control 就送出 · Esc 取消")
    readonly property string thinkingText: trHint ? L10n.text("說完再切換")
        : chipLabel.length > 0 ? L10n.text("翻譯中…") : L10n.text("AI 思考中")
    // Nothing on this desktop may type for the user: the card tells so and offers no paste.
    readonly property bool noTyping: d ? !!d.heldNoTyping : false
    readonly property string heldStatus: d && d.heldNotEditable ? L10n.text("游標不在輸入框，先幫你留著（也已複製）")
        : noTyping ? L10n.text("這個桌面不讓程式替你打字。文字已在剪貼簿，請按 Ctrl+V 貼上")
        : d && d.heldPasted ? L10n.text("已貼上，文字也留在剪貼簿")
        : L10n.text("沒能確定貼上成功，結果已存到剪貼簿")

    // Calls a card operation of the controller; one it does not offer is reported, not thrown.
    function call(name, args) {
        if (d && typeof d[name] === "function")
            d[name].apply(d, args || [])
        else
            console.warn("bar view: the controller has no operation " + name)
    }

    // A fresh set of dots starts at the first one.
    onPhaseNameChanged: dots.on = 0
    onWarmingChanged: dots.on = 0

    Item {
        id: pill
        objectName: "pill"
        x: Math.round((root.width - width) / 2)
        y: root.height - 12 - height
        width: row.implicitWidth + 48
        height: Math.max(56, row.implicitHeight + 22)

        // Soft shadow, black at about 0.35 in the middle, 6 down.
        Repeater {
            model: 6
            Rectangle {
                required property int index
                x: -index * 2
                y: 6 - index * 2
                width: pill.width + index * 4
                height: pill.height + index * 4
                radius: 28 + index * 2
                color: "black"
                opacity: 0.07
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: 28
            color: Theme.barFill
        }

        Row {
            id: row
            x: 24
            anchors.verticalCenter: parent.verticalCenter
            spacing: 14

            // dots: microphone opening, thinking, resending
            Row {
                id: dots
                objectName: "dots"
                property int on: 0
                visible: root.showDots
                anchors.verticalCenter: parent.verticalCenter
                spacing: 5
                Repeater {
                    model: 3
                    Rectangle {
                        required property int index
                        objectName: "dot" + index
                        width: 7
                        height: 7
                        radius: 3.5
                        color: Theme.accent
                        opacity: index === dots.on ? 1.0 : 0.35
                    }
                }
                Timer {
                    interval: 300
                    repeat: true
                    running: dots.visible && root.visible
                    onTriggered: dots.on = (dots.on + 1) % 3
                }
            }

            Text {
                objectName: "warmingText"
                visible: root.recording && root.warming
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: L10n.text("麥克風準備中…")
                font.pixelSize: 16
                font.weight: Font.Medium
                color: root.cream
            }

            // level capsules
            Row {
                id: levels
                objectName: "levels"
                visible: root.showLevels
                anchors.verticalCenter: parent.verticalCenter
                height: 34
                spacing: 4
                readonly property var heights: root.fmt ? root.fmt.capsuleHeights(root.level) : []
                Repeater {
                    model: levels.heights.length
                    Rectangle {
                        required property int index
                        objectName: "capsule" + index
                        readonly property real targetHeight: levels.heights[index]
                        anchors.verticalCenter: parent.verticalCenter
                        width: 5
                        height: targetHeight
                        radius: 2.5
                        color: Theme.accent
                        Behavior on height {
                            NumberAnimation { duration: 80; easing.type: Easing.Linear }
                        }
                    }
                }
            }

            // caption block: the caption, then time · hint
            Column {
                objectName: "captionBlock"
                visible: root.showCaption
                anchors.verticalCenter: parent.verticalCenter
                width: root.captionWidth
                spacing: 4
                Text {
                    objectName: "caption"
                    width: parent.width
                    textFormat: Text.PlainText
                    text: root.fmt ? root.fmt.captionShown(root.caption) : ""
                    horizontalAlignment: Text.AlignLeft
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                    font.pixelSize: 17
                    color: root.sand
                }
                Row {
                    spacing: 6
                    width: parent.width
                    Text {
                        objectName: "captionRemaining"
                        anchors.verticalCenter: parent.verticalCenter
                        textFormat: Text.PlainText
                        text: root.remainingText
                        font.pixelSize: 12
                        color: root.remainingColor
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        textFormat: Text.PlainText
                        text: "\u00B7"
                        font.pixelSize: 12
                        color: root.taupe
                    }
                    Text {
                        objectName: "captionHint"
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, parent.width - x)
                        elide: Text.ElideRight
                        textFormat: Text.PlainText
                        text: root.hintText
                        font.pixelSize: 12
                        color: root.taupe
                    }
                }
            }

            Text {
                id: remainingLabel
                objectName: "remaining"
                visible: root.showTimeAndHint
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: root.remainingText
                font.pixelSize: 16
                font.weight: Font.Medium
                color: root.remainingColor
            }
            Text {
                objectName: "hint"
                visible: root.showTimeAndHint
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(0, Math.min(implicitWidth, root.maxRow - levels.implicitWidth - remainingLabel.implicitWidth - 28 - root.chipSpace))
                elide: Text.ElideRight
                textFormat: Text.PlainText
                text: root.hintText
                font.pixelSize: 16
                font.weight: Font.Medium
                color: root.trHint ? root.cream : root.sand
            }

            Text {
                objectName: "thinkingText"
                visible: root.phaseName === "thinking"
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: root.thinkingText
                font.pixelSize: 16
                font.weight: Font.Medium
                color: root.cream
            }
            Text {
                objectName: "resendingText"
                visible: root.phaseName === "resending"
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: root.trHint ? L10n.text("說完再切換") : L10n.text("重送中…")
                font.pixelSize: 16
                font.weight: Font.Medium
                color: root.cream
            }

            // done
            Item {
                objectName: "doneBadge"
                visible: root.phaseName === "done"
                anchors.verticalCenter: parent.verticalCenter
                width: 22
                height: 22
                Rectangle { anchors.fill: parent; radius: 11; color: Theme.success }
                Symbol { anchors.centerIn: parent; name: "checkmark"; size: 12; weight: Font.ExtraBold; color: root.cream }
            }
            Text {
                objectName: "doneText"
                visible: root.phaseName === "done"
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: root.d ? L10n.text(String(root.d.doneLabel)) : ""
                font.pixelSize: 16
                font.weight: Font.Medium
                color: root.cream
            }

            // error and notice
            Text {
                objectName: "errorMark"
                visible: root.phaseName === "error"
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: "!"
                font.pixelSize: 18
                font.weight: Font.ExtraBold
                color: root.coral
            }
            Item {
                objectName: "noticeBadge"
                visible: root.phaseName === "notice"
                anchors.verticalCenter: parent.verticalCenter
                width: 22
                height: 22
                Rectangle { anchors.fill: parent; radius: 11; color: root.amber }
                Text {
                    anchors.centerIn: parent
                    textFormat: Text.PlainText
                    text: "!"
                    font.pixelSize: 14
                    font.weight: Font.ExtraBold
                    color: root.ink
                }
            }
            Text {
                objectName: "message"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                visible: root.phaseName === "error" || root.phaseName === "notice"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, 480)
                textFormat: Text.PlainText
                text: root.phaseText
                horizontalAlignment: Text.AlignLeft
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.pixelSize: 16
                font.weight: Font.Medium
                color: root.cream
            }

            // held result card
            Column {
                id: held
                objectName: "heldCard"
                visible: root.phaseName === "held"
                anchors.verticalCenter: parent.verticalCenter
                width: 540
                spacing: 8
                Text {
                    objectName: "heldStatus"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    width: 540
                    textFormat: Text.PlainText
                    text: root.heldStatus
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    font.pixelSize: 13
                    font.bold: true
                    color: root.ochre
                }
                Item {
                    width: 540
                    height: heldScroll.height
                    Flickable {
                        id: heldScroll
                        objectName: "heldScroll"
                        width: 540
                        height: Math.min(84, heldText.height)
                        contentWidth: width
                        contentHeight: heldText.height
                        clip: true
                        boundsBehavior: Flickable.StopAtBounds
                        flickableDirection: Flickable.VerticalFlick
                        Text {
                            id: heldText
                            objectName: "heldText"
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                            width: 540 - 10
                            textFormat: Text.PlainText
                            text: root.phaseName === "held" ? root.phaseText : ""
                            horizontalAlignment: Text.AlignLeft
                            wrapMode: Text.Wrap
                            font.pixelSize: 16
                            font.weight: Font.Normal
                            color: root.cream
                        }
                    }
                    PageScrollBar {
                        objectName: "heldScrollBar"
                        anchors.right: parent.right
                        height: parent.height
                        flickable: heldScroll
                        color: root.taupe
                    }
                }
                Row {
                    id: heldRow
                    width: 540
                    spacing: 10
                    BarButton {
                        id: pasteButton
                        objectName: "pasteButton"
                        visible: !root.noTyping
                        title: L10n.text("貼上")
                        fill: Theme.accent
                        onClicked: {
                            // The card may have changed since it was drawn: only a held text is pasted.
                            if (root.phaseName === "held")
                                root.call("pasteHeld", [root.phaseText])
                        }
                    }
                    BarButton {
                        id: copyButton
                        objectName: "copyButton"
                        title: L10n.text("複製")
                        fill: root.charcoal
                        onClicked: root.call("copyHeld")
                    }
                    Text {
                        objectName: "heldNote"
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        anchors.verticalCenter: parent.verticalCenter
                        width: heldRow.width - (pasteButton.visible ? pasteButton.width + heldRow.spacing : 0)
                               - copyButton.width - heldClose.width - 2 * heldRow.spacing
                        textFormat: Text.PlainText
                        readonly property bool set: !!(root.d && root.d.heldNote && String(root.d.heldNote).length > 0)
                        text: set ? String(root.d.heldNote)
                            : root.noTyping ? L10n.text("要讓說箋能打字：允許寫入 /dev/uinput（udev 規則），或改用有遠端桌面 portal 的桌面")
                            : L10n.text("點輸入框後按「貼上」或 ⌘V")
                        horizontalAlignment: Text.AlignLeft
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        font.pixelSize: 12
                        color: set ? root.ochre : root.taupe
                    }
                    CloseMark {
                        id: heldClose
                        objectName: "heldClose"
                        size: 12
                        onClicked: root.call("dismissHeld")
                    }
                }
            }

            // resend card
            Column {
                objectName: "resendCard"
                visible: root.phaseName === "resend"
                anchors.verticalCenter: parent.verticalCenter
                width: 540
                spacing: 10
                Text {
                    objectName: "resendTitle"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    width: 540
                    textFormat: Text.PlainText
                    text: root.phase.title !== undefined ? String(root.phase.title) : ""
                    horizontalAlignment: Text.AlignLeft
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    font.pixelSize: 15
                    font.bold: true
                    color: root.ochre
                }
                Row {
                    id: resendRow
                    width: 540
                    spacing: 14
                    BarButton {
                        id: resendButton
                        objectName: "resendButton"
                        title: L10n.text("重送")
                        fill: Theme.accent
                        textColor: "white"
                        fontSize: 16
                        padX: 22
                        padY: 8
                        onClicked: root.call("resendNow")
                    }
                    Text {
                        objectName: "resendNote"
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        anchors.verticalCenter: parent.verticalCenter
                        width: resendRow.width - resendButton.width - resendClose.width - 2 * resendRow.spacing
                        textFormat: Text.PlainText
                        text: root.phase.note !== undefined ? String(root.phase.note) : ""
                        horizontalAlignment: Text.AlignLeft
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        font.pixelSize: 13
                        color: root.taupe
                    }
                    CloseMark {
                        id: resendClose
                        objectName: "resendClose"
                        size: 14
                        onClicked: root.call("dismissHeld")
                    }
                }
            }

            // output-language chip
            Item {
                id: chip
                objectName: "chip"
                visible: root.chipShown
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: chipText.width + 24
                implicitHeight: chipText.implicitHeight + 12
                width: implicitWidth
                height: implicitHeight
                Rectangle { anchors.fill: parent; radius: height / 2; color: root.charcoal }
                Text {
                    id: chipText
                    objectName: "chipText"
                    anchors.centerIn: parent
                    width: Math.min(implicitWidth, 160)
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                    text: root.chipLabel
                    font.pixelSize: 14
                    font.bold: true
                    color: Theme.accent
                    opacity: root.trHint ? 0.45 : 1.0
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: root.call("flashChipHint")
                }
                Accessible.role: Accessible.Button
                Accessible.name: root.chipLabel
                Accessible.onPressAction: root.call("flashChipHint")
            }
        }
    }

    // A plain capsule button of the bar.
    component BarButton: Item {
        id: button
        property string title
        property color fill
        property color textColor: root.cream
        property int fontSize: 14
        property int padX: 16
        property int padY: 6
        signal clicked()
        implicitWidth: label.implicitWidth + 2 * padX
        implicitHeight: label.implicitHeight + 2 * padY
        width: implicitWidth
        height: implicitHeight
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: button.fill
            opacity: area.pressed ? 0.8 : 1
        }
        Text {
            id: label
            anchors.centerIn: parent
            textFormat: Text.PlainText
            text: button.title
            font.pixelSize: button.fontSize
            font.bold: true
            color: button.textColor
        }
        MouseArea {
            id: area
            anchors.fill: parent
            onClicked: button.clicked()
        }
        Accessible.role: Accessible.Button
        Accessible.name: title
        Accessible.onPressAction: button.clicked()
    }

    // The close cross of the cards: a bold taupe cross with 6 around it.
    component CloseMark: Item {
        id: close
        property real size: 12
        signal clicked()
        implicitWidth: size + 12
        implicitHeight: size + 12
        width: implicitWidth
        height: implicitHeight
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        Symbol {
            anchors.centerIn: parent
            name: "xmark"
            size: close.size
            weight: Font.Bold
            color: root.taupe
        }
        MouseArea {
            anchors.fill: parent
            onClicked: close.clicked()
        }
        Accessible.role: Accessible.Button
        Accessible.name: L10n.text("關閉")
        Accessible.onPressAction: close.clicked()
    }
}
