#pragma once
// What the dictation controller asks of the floating bar.
class DictationOverlay {
public:
    virtual ~DictationOverlay() = default;
    // Shows the bar on the screen under the mouse; `interactive` when it carries buttons.
    virtual void show(bool interactive) = 0;
    virtual void hide() = 0;
    // Whether the mouse rests on the card the bar shows.
    virtual bool mouseInCard() const = 0;
};
