import QtQuick
import QtQuick.Dialogs
import Shuojian.Common

// The system's folder dialog for the vocabulary's sync folder. Tells the chosen folder as a file:
// URL, then done (also when cancelled) so the card can drop it.
FolderDialog {
    id: root
    property url startFolder
    signal chosen(string url)
    signal done()

    title: L10n.text("選擇同步資料夾")
    currentFolder: startFolder
    onAccepted: {
        root.chosen(selectedFolder.toString())
        root.done()
    }
    onRejected: root.done()
}
