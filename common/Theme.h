#pragma once
// The palette every view draws with: twelve colours with a dark and a light value, resolved by
// the current appearance, and three fixed colours. QML reads them as properties of the singleton
// `Theme` (import Shuojian.Common); a switch of appearance announces `changed`, so every binding
// recolours at once without rebuilding a view.
//
// The appearance is the setting "appearance": "dark", "light", or anything else (absent, "system",
// "Dark") to follow the desktop's colour scheme, which without an answer is light.
#include <QColor>
#include <QObject>
#include <QString>

#include <array>

class Defaults;
class SystemAppearance;

class Theme : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)
    Q_PROPERTY(QColor windowBg READ windowBg NOTIFY changed)
    Q_PROPERTY(QColor sidebarBg READ sidebarBg NOTIFY changed)
    Q_PROPERTY(QColor cardBg READ cardBg NOTIFY changed)
    Q_PROPERTY(QColor cardBorder READ cardBorder NOTIFY changed)
    Q_PROPERTY(QColor text READ text NOTIFY changed)
    Q_PROPERTY(QColor muted READ muted NOTIFY changed)
    Q_PROPERTY(QColor control READ control NOTIFY changed)
    Q_PROPERTY(QColor segmentTrack READ segmentTrack NOTIFY changed)
    Q_PROPERTY(QColor segmentOn READ segmentOn NOTIFY changed)
    Q_PROPERTY(QColor inset READ inset NOTIFY changed)
    Q_PROPERTY(QColor checkOff READ checkOff NOTIFY changed)
    Q_PROPERTY(QColor success READ success CONSTANT)
    Q_PROPERTY(QColor onAccent READ onAccent CONSTANT)
    Q_PROPERTY(QColor barFill READ barFill CONSTANT)
public:
    enum class Appearance { system, light, dark };

    // The dynamic colours, in table order.
    enum Dynamic { Accent, WindowBg, SidebarBg, CardBg, CardBorder, TextColor, Muted, Control, SegmentTrack, SegmentOn, Inset, CheckOff, DynamicCount };
    struct Entry {
        const char* name;
        QRgb dark;
        QRgb light;
    };
    static const std::array<Entry, DynamicCount>& dynamicTable();
    static QColor resolve(Dynamic c, bool dark);

    static constexpr QRgb kSuccess = 0xFF2E9E5B;
    static constexpr QRgb kOnAccent = 0xFF1C1C1E;
    static constexpr QRgb kBarFill = 0xFF1F1D1B;

    // Reads the setting now and whenever it changes; follows the desktop while it says "system".
    Theme(Defaults& defaults, SystemAppearance& system, QObject* parent = nullptr);

    // Applies the setting "appearance" (exact, case-sensitive: "light", "dark", else system).
    void applyAppearance();
    static Appearance appearanceFromSetting(const QString& stored);

    Appearance appearance() const { return appearance_; }
    bool dark() const { return dark_; }
    QColor color(Dynamic c) const { return resolve(c, dark_); }

    QColor accent() const { return color(Accent); }
    QColor windowBg() const { return color(WindowBg); }
    QColor sidebarBg() const { return color(SidebarBg); }
    QColor cardBg() const { return color(CardBg); }
    QColor cardBorder() const { return color(CardBorder); }
    QColor text() const { return color(TextColor); }
    QColor muted() const { return color(Muted); }
    QColor control() const { return color(Control); }
    QColor segmentTrack() const { return color(SegmentTrack); }
    QColor segmentOn() const { return color(SegmentOn); }
    QColor inset() const { return color(Inset); }
    QColor checkOff() const { return color(CheckOff); }
    static QColor success() { return QColor::fromRgb(kSuccess); }
    static QColor onAccent() { return QColor::fromRgb(kOnAccent); }
    static QColor barFill() { return QColor::fromRgb(kBarFill); }

signals:
    void changed();

private:
    void resolveNow();

    Defaults& defaults_;
    SystemAppearance& system_;
    Appearance appearance_ = Appearance::system;
    bool dark_ = false;
};
