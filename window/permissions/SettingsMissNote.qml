import QtQuick
import Shuojian.Common

// Said in place of a settings button's action when no settings program of this desktop shows its
// pane: what to do by hand. It follows the misses `perm` announces while this view lives, for the
// panes in `keys`.
Text {
    id: note
    property QtObject perm
    property var keys: ["mic", "ax", "dictation"]
    property string missed: ""
    // The grant came meanwhile (accessibility's prompt switches it on by itself): nothing to do.
    readonly property bool settled: perm !== null && ((missed === "mic" && perm.mic === true && perm.micBad === false)
                                                      || (missed === "ax" && perm.ax === true && perm.axBad === false))

    visible: missed !== "" && !settled
    width: parent ? parent.width : 0
    wrapMode: Text.Wrap
    textFormat: Text.PlainText
    font.pixelSize: 13
    font.bold: true
    color: Theme.accent
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    text: missed === "mic" ? L10n.text("找不到這個桌面的設定程式。請自己打開聲音設定，選好麥克風，確認沒有靜音。")
        : missed === "ax" ? L10n.text("找不到這個桌面的設定程式。請自己在桌面設定裡打開輔助技術（無障礙）。")
        : missed === "dictation" ? L10n.text("找不到這個桌面的設定程式。請自己打開鍵盤快捷鍵設定，確認沒有別的程式用「按兩下 Control」。")
        : missed !== "" ? L10n.text("找不到這個桌面的設定程式，請自己打開桌面的設定。") : ""

    Connections {
        target: note.perm
        ignoreUnknownSignals: true
        function onSettingsNotOpened(key) {
            if (note.keys.indexOf(key) >= 0)
                note.missed = key
        }
    }
}
