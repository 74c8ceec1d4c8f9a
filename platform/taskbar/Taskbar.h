#pragma once
// The presence of our regular windows in the desktop's taskbar and pager: the "Dock icon" setting.
// The choice holds for every window shown now and later; tool windows (the floating bar) and
// popups are never listed.
class Taskbar {
public:
    virtual ~Taskbar() = default;
    virtual void setShown(bool shown) = 0;
    virtual bool shown() const = 0;
};
