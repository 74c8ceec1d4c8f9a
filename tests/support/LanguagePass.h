#pragma once
// The rig of a test that draws views in every interface language (its rows from
// TextFit::languageRows): the test process's settings, whose language the text lookup reads, the
// row's language, the fit findings gathered over the row's states, and the pictures asked for with
// SHUOJIAN_SHOTS_DIR. One per test object; the language setting is forgotten with it.
#include "tests/support/TestSettings.h"
#include "tests/support/TextFit.h"

#include <QList>
#include <QString>
#include <QStringList>

class QmlHarness;
class QQuickWindow;

class LanguagePass {
public:
    LanguagePass() = default;
    ~LanguagePass() { TextFit::forgetLanguage(settings); }
    LanguagePass(const LanguagePass&) = delete;
    LanguagePass& operator=(const LanguagePass&) = delete;

    TestSettings settings;
    const QString shots = qEnvironmentVariable("SHUOJIAN_SHOTS_DIR");
    QString language;
    QStringList problems;

    // In a test function: the row's language (column "language") becomes the interface language
    // and the findings start empty. False when a table of that language is damaged.
    bool begin();
    // The appearances each state is drawn in, dark ones true (TextFit::appearances).
    QList<bool> appearances() const { return TextFit::appearances(shots); }
    // A harness's views drawn in the appearance.
    static void appear(QmlHarness& h, bool dark);
    // The fit findings of window w in its present state (TextFit::check), led by name.
    void check(QQuickWindow& w, const QString& name);
    // The harness's window in its present state, once settled: checked in the light appearance,
    // and saved as <name>-<language>-<light|dark>.png when pictures are asked for. False only when
    // saving fails.
    bool look(QmlHarness& h, bool dark, const QString& name);
};
