#pragma once
// Makes the shared QML module available to one engine: `import Shuojian.Common` then gives the
// singletons Theme and L10n (the objects passed here, owned by the caller and outliving the
// engine) and the shared components (Card, AlertCard, PrimaryButton, SecondaryButton, CheckMark,
// Segmented, LogoTitle, Symbol). It also makes the engine refuse every remote load. Every engine
// of the program goes through here before it loads anything.
class QQmlEngine;
class Theme;
class TextLookup;

namespace CommonQml {
void prepare(QQmlEngine& engine, Theme& theme, TextLookup& texts);
}
