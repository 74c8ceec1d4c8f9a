#pragma once
// Qt's own texts in the interface language: the key names of shortcuts ("Strg+Q" beside a German
// menu's Quit), the buttons of Qt's standard dialogs. They come from the catalogs Debian ships for
// Qt (qt6-translations-l10n) in Qt's translations folder; a language Qt has no catalog for keeps
// Qt's English. Main thread.
#include <QObject>
#include <QString>

#include <memory>

class QTranslator;

class QtTranslations : public QObject {
public:
    // folder: where the catalogs are; empty for Qt's own translations folder.
    explicit QtTranslations(QString folder = {}, QObject* parent = nullptr);
    ~QtTranslations() override;

    // The locale name Qt's catalogs carry for an interface language: "de", "zh_TW" for "zh",
    // "zh_CN" for "zh-Hans", "pt_BR" for "pt".
    static QString catalogLocale(const QString& language);

    // Installs the catalog of an interface language in place of the one before, or none where Qt
    // has none for it; true when one is installed.
    bool use(const QString& language);
    // The catalog file installed, empty for none.
    QString installedFile() const { return file_; }

private:
    void drop();

    QString folder_;
    std::unique_ptr<QTranslator> translator_;
    QString file_;
};
