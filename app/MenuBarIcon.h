#pragma once
// The tray image: a microphone glyph whose shape tells the dictation state, optionally followed by
// a rounded box with a one- or two-letter label (the output language when translation is on).
// Drawn in code at any scale; geometry in points, origin at the bottom left, y up, as the glyph
// was designed, mirrored onto the image's rows when drawn.
//
// Every mode but `recording` is a "template": drawn in one colour, the panel's foreground, so it
// reads on light and dark panels alike; `recording` keeps its orange accent.
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QSizeF>
#include <QString>

#include <optional>

namespace MenuBarIcon {

enum class Mode { idle, recording, processing, paused, disabled };

struct State {
    Mode mode = Mode::idle;
    std::optional<QString> label;  // none: no label box
    bool badge = false;            // the attention dot (drawn by the status item over the image)
    bool operator==(const State&) const = default;
};

// The orange of the icon and of the menu's highlighted lines: #FF8A00 on dark, #E07800 on light.
QColor accent(bool dark);

// 49 × 18 with a label, 18 × 18 without (points).
QSizeF size(bool hasLabel);

// The label's point size: 12 for one character, 11 for two ASCII letters, else 9. Characters are
// the user-perceived ones.
double fontSize(const QString& label);

bool isTemplate(Mode mode);

// The image at `scale` pixels per point, transparent where nothing is drawn. foreground: the
// colour of the template modes; dark: the appearance the accent is resolved for.
QImage render(Mode mode, const std::optional<QString>& label, double scale, const QColor& foreground, bool dark);

}  // namespace MenuBarIcon
