import QtQuick
import Shuojian.Common

// A hairline across the parent's width.
Rectangle {
    width: parent ? parent.width : 0
    height: 1
    color: Theme.cardBorder
}
