import QtQuick

// A drawn stand-in for the two system symbols the views use: "checkmark" and "xmark". The glyph
// fills a square of `size` (the font size it replaces); `weight` thickens its strokes.
Canvas {
    id: root
    property string name: "checkmark"
    property real size: 12
    property color color: "white"
    property int weight: Font.Normal

    implicitWidth: size
    implicitHeight: size
    width: implicitWidth
    height: implicitHeight
    antialiasing: true

    onColorChanged: requestPaint()
    onNameChanged: requestPaint()
    onWeightChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d");
        ctx.reset();
        const s = Math.min(width, height);
        if (s <= 0)
            return;
        // Regular 400 → 1/10 of the size, heavy 800 → about 1/6.
        ctx.lineWidth = Math.max(1, s * (0.06 + weight / 10000));
        ctx.lineCap = "round";
        ctx.lineJoin = "round";
        ctx.strokeStyle = root.color;
        const m = ctx.lineWidth / 2 + s * 0.08;
        ctx.beginPath();
        if (name === "xmark") {
            ctx.moveTo(m, m);
            ctx.lineTo(s - m, s - m);
            ctx.moveTo(s - m, m);
            ctx.lineTo(m, s - m);
        } else {
            ctx.moveTo(m, s * 0.55);
            ctx.lineTo(s * 0.4, s - m - s * 0.08);
            ctx.lineTo(s - m, m + s * 0.06);
        }
        ctx.stroke();
    }
}
