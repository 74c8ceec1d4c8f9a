import QtQuick
import Shuojian.Common

// A card's heading (15, heavy) with an optional subtitle (12, muted).
Column {
    property string title
    property string subtitle
    width: parent ? parent.width : implicitWidth
    spacing: 2
    Text {
        width: parent.width
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        text: parent.title
        font.pixelSize: 15
        font.weight: Font.Black
        color: Theme.text
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Text {
        visible: parent.subtitle !== ""
        width: parent.width
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        text: parent.subtitle
        font.pixelSize: 12
        color: Theme.muted
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
