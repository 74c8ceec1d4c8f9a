/*
 * A change of the stored setting and a change on the desktop both end in resolveNow, which reduces
 * them to the one flag dark_ and announces only a flip of it. No colour is cached: the getters of
 * the dynamic colours read the table with that flag when called.
 */
#include "common/Theme.h"

#include "platform/appearance/SystemAppearance.h"
#include "platform/foundation/Defaults.h"

namespace {
const QString kKey = QStringLiteral("appearance");
}

const std::array<Theme::Entry, Theme::DynamicCount>& Theme::dynamicTable() {
    // The enum Dynamic is the index into these rows, so both must keep the same order: a swapped
    // row still compiles but draws the wrong colour. The dark value comes before the light one.
    static const std::array<Entry, DynamicCount> table{{
        {"accent", 0xFFFF8A00, 0xFFE07800},
        {"windowBg", 0xFF0F0F10, 0xFFF6F1E8},
        {"sidebarBg", 0xFF1A1A1C, 0xFFEFE7DA},
        {"cardBg", 0xFF1C1C1E, 0xFFFFFFFF},
        {"cardBorder", 0xFF2E2E31, 0xFFEADFCE},
        {"text", 0xFFF2F2F3, 0xFF2B241C},
        {"muted", 0xFF9AA0A6, 0xFF7C7062},
        {"control", 0xFF2A2A2D, 0xFFDCD2C2},
        {"segmentTrack", 0xFF2A2A2D, 0xFFEFE8DE},
        {"segmentOn", 0xFF3A3A3D, 0xFFFFFFFF},
        {"inset", 0xFF26262A, 0xFFF3ECE0},
        {"checkOff", 0xFF55555A, 0xFFC9BDA9},
    }};
    return table;
}

QColor Theme::resolve(Dynamic c, bool dark) {
    if (c < 0 || c >= DynamicCount)
        return {};
    const Entry& e = dynamicTable()[size_t(c)];
    return QColor::fromRgb(dark ? e.dark : e.light);
}

Theme::Theme(Defaults& defaults, SystemAppearance& system, QObject* parent)
    : QObject(parent), defaults_(defaults), system_(system) {
    connect(&system_, &SystemAppearance::changed, this, &Theme::resolveNow);
    defaults_.observe(kKey, this, [this] { applyAppearance(); });
    applyAppearance();
}

Theme::Appearance Theme::appearanceFromSetting(const QString& stored) {
    if (stored == QLatin1String("light"))
        return Appearance::light;
    if (stored == QLatin1String("dark"))
        return Appearance::dark;
    return Appearance::system;
}

void Theme::applyAppearance() {
    appearance_ = appearanceFromSetting(defaults_.getString(kKey).value_or(QString()));
    resolveNow();
}

void Theme::resolveNow() {
    const bool dark = appearance_ == Appearance::dark || (appearance_ == Appearance::system && system_.prefersDark());
    // dark_ starts false, so a light result at construction emits nothing. Going from "dark" to
    // "system" on a dark desktop is silent too, although appearance_ has changed.
    if (dark == dark_)
        return;
    dark_ = dark;
    emit changed();
}
