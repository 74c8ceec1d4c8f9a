#pragma once
// The vocabulary card's model: the combined term list, adding with the card's own arrow rule and
// the store's rules, removing, and reloading whenever the synchronisation rewrote the lists.
// sync (may be null) is the synchronisation object: its "available" property chooses the note,
// its localRevChanged signal reloads, its "folder" property and setFolder/clearFolder calls back
// the folder row.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

class Defaults;

class TermsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList terms READ terms NOTIFY termsChanged)
    Q_PROPERTY(QString hint READ hint NOTIFY hintChanged)
    Q_PROPERTY(bool synced READ synced NOTIFY syncedChanged)
    // The shared folder the vocabulary syncs through, as chosen; empty when none (or no sync).
    Q_PROPERTY(QString folder READ folder NOTIFY folderChanged)
    Q_PROPERTY(QUrl folderUrl READ folderUrl NOTIFY folderChanged)
public:
    // Where the folder picker opens: the folder set before while it is there, else the home
    // folder (never the program's working folder). Read when the picker is made.
    Q_INVOKABLE QUrl pickerFolder() const;
    // settings: the store of the vocabulary (MyTerms).
    explicit TermsModel(Defaults& settings, QObject* sync = nullptr, QObject* parent = nullptr);

    QStringList terms() const { return terms_; }
    // The key of the hint after a refused entry; empty when none.
    QString hint() const { return hint_; }
    bool synced() const;
    QString folder() const;
    QUrl folderUrl() const;

    // Returns true when the term was taken (the field then empties).
    Q_INVOKABLE bool add(const QString& typed);
    Q_INVOKABLE void remove(const QString& term);
    Q_INVOKABLE void reload();
    // A fix "wrong→right" as [wrong, right]; [term] for any other term.
    Q_INVOKABLE static QStringList pieces(const QString& term);
    // The folder row: a folder (an absolute path or a file: URL, as the picker gives it; anything
    // else is ignored) or none.
    Q_INVOKABLE void chooseFolder(const QString& folderOrUrl);
    Q_INVOKABLE void clearFolder();

signals:
    void termsChanged();
    void hintChanged();
    void syncedChanged();
    void folderChanged();

private:
    void setHint(const QString& h);
    void tellSync();
    Defaults& settings_;
    QPointer<QObject> sync_;
    QStringList terms_;
    QString hint_;
};
