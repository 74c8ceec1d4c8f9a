#pragma once
// The fit pass of a view in one interface language: every visible text that is elided, cut by its
// line limit, wider than its own box, or reaching out of a box that holds it (sideways) or out of
// the given bounds. Used by the per-language view tests; each finding is one readable line.
#include "common/TextLookup.h"

#include <QList>
#include <QRectF>
#include <QStringList>

class QQuickItem;
class QmlHarness;
class Defaults;

namespace TextFit {

// Findings below item; bounds in scene coordinates (the window, a panel, a sheet).
QStringList problems(QQuickItem* item, const QRectF& bounds);

// Every visible text below item that holds a Chinese character, but for the allowed ones: in a
// language written without them, a text the tables do not translate (or a key passed through a
// variable that no table has).
QStringList untranslated(QQuickItem* item, const QStringList& allowed);
// Every visible text below item that names a key otherwise than the language's keyboards print
// it (German keyboards say "Strg" where the source texts say "Control").
QStringList keyNames(QQuickItem* item, const QString& language);
// The languages' own names, which the language chips show in every language.
QStringList nativeNames();
// Whether the interface language is written with Chinese characters (zh, zh-Hans, ja).
bool writtenWithHan(const QString& language);

// The lowest bottom edge of any visible text below item, in scene coordinates (to crop pictures).
double textBottom(QQuickItem* item);

// Everything a language test finds in one state: problems() and, in a language written without
// Chinese characters, untranslated() (the languages' own names allowed), each line led by state.
QStringList check(QQuickItem* root, const QRectF& bounds, const QString& language, const QString& state);

// One data row per interface language, in the column "language".
void languageRows();
// Makes language the interface language in settings (the test's store, which the lookup reads);
// false when a table of it is damaged.
bool useLanguage(Defaults& settings, const QString& language);

// Forgets the language setting again (cleanupTestCase).
void forgetLanguage(Defaults& settings);
// The program's own tables as a harness's text lookup.
TextLookup::Lookup tables();
// The appearances each state is drawn in, dark ones true: light only (where the fit is checked),
// and dark as well when pictures are asked for (shots set).
QList<bool> appearances(const QString& shots);

// Saves the harness window as <dir>/<name>.png when dir is set (SHUOJIAN_SHOTS_DIR), filled with
// background first so transparent views read; false only when saving fails.
bool shoot(QmlHarness& h, const QString& dir, const QString& name);

}  // namespace TextFit
