#pragma once
// The typed settings store (the user defaults). Values keep their type: a stored bool is not a
// number, a number is not a string. Reads of a missing key, or of a key holding another type, give
// nothing. Thread-safe; every change is written atomically (owner-only file) and announced by
// `changed(key)`.
#include "platform/foundation/FileProblem.h"
#include "platform/foundation/Paths.h"

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <mutex>
#include <optional>

class Defaults : public QObject {
    Q_OBJECT
public:
    // The file of this user's store: Paths::configFolder()/settings.json.
    static QString standardFile();

    explicit Defaults(QString filePath, QObject* parent = nullptr);
    // Writes through `disk` (tests play a full disk with it).
    Defaults(QString filePath, Paths::DiskCalls disk, QObject* parent = nullptr);

    // Stored value with its type: bool, qlonglong, double, QString, QByteArray, QVariantList or
    // QVariantMap (nested values likewise). Invalid QVariant when absent.
    QVariant object(const QString& key) const;
    bool contains(const QString& key) const;

    std::optional<bool> getBool(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    // A stored double, or an integer read as a double (a number is a number).
    std::optional<double> getDouble(const QString& key) const;
    std::optional<QString> getString(const QString& key) const;
    std::optional<QByteArray> getData(const QString& key) const;
    std::optional<QVariantList> getArray(const QString& key) const;
    std::optional<QVariantMap> getDict(const QString& key) const;
    // An array whose every element is a string.
    std::optional<QStringList> getStringArray(const QString& key) const;

    // Accepts bool, any integer, float/double, QString, QByteArray, QStringList, QVariantList,
    // QVariantMap. Returns false (and stores nothing) for any other type.
    bool set(const QString& key, const QVariant& value);
    // Several keys in one write (one atomic replace): all are stored, or none when a value's type
    // is not storable. `changed` follows for each key.
    bool setMany(const QVariantMap& values);
    void remove(const QString& key);
    QStringList keys() const;

    // Keeps `key` in a file of its own from now on. A value the settings file holds moves there:
    // its own file is written first, then the settings file without it, so a crash in between
    // leaves two copies and loses nothing. A key found in a file of its own at load stays there.
    void keepApart(const QString& key);
    // The file that holds a key kept apart.
    QString apartFile(const QString& key) const;

    // Problems met while loading (damaged file set aside, entries skipped, file unreadable); empty
    // when none. A file that is there but cannot be read (or a damaged one that cannot be set
    // aside) is never written over: what it would hold stays in memory only.
    QStringList loadProblems() const;
    // The last write error, empty while writes succeed. A failed write leaves the file as it was
    // and keeps the values in memory; the next change writes them all.
    QString lastWriteError() const;
    // What keeps the settings file from holding the settings, for the user: the file left as it
    // is because it could not be read (or, damaged, could not be set aside), else the error of its
    // last write; none while it is written. Changes made meanwhile live until the program quits.
    std::optional<FileProblem> saveProblem() const;
    QString filePath() const { return path_; }

    // Drop everything and reload from the file (tests).
    void reload();
    // Calls fn on ctx's thread whenever key changes.
    QMetaObject::Connection observe(const QString& key, QObject* ctx, std::function<void()> fn);

signals:
    void changed(const QString& key);

private:
    void load();
    // A file of its own holds one large value (the announcement feed's cached reply, under half a
    // megabyte) and is read whole at load: one over this size is damage, set aside unread.
    static constexpr qint64 kApartFileLimit = 2 * 1024 * 1024;
    // Reads one file of the store into `into`; false when there is none. Damaged files (and those
    // over maxBytes, when given) and entries are set aside as for the settings file.
    bool loadFileLocked(const QString& file, QVariantMap& into, qint64 maxBytes = -1);
    void noteWriteLocked(const Status& st);
    // True (and the write error set) when `file` must be left as it is: it could not be read.
    bool keptFileLocked(const QString& file);
    // The settings file: every value except those safe in their own files.
    void persistLocked();
    // A key kept apart: its own file (removed when the key is gone); true when that worked.
    bool persistApartLocked(const QString& key);
    // Writes the keys' own files; the settings file too when it holds one of them or a write failed.
    void persistKeysLocked(const QStringList& keys);

    QString path_;
    mutable std::mutex m_;
    QVariantMap values_;
    QSet<QString> registered_;  // keepApart() keys
    QSet<QString> apart_;       // registered, or found in a file of their own
    QSet<QString> apartSafe_;   // apart keys whose own file holds what values_ holds
    QSet<QString> inFile_;      // keys the settings file holds on disk
    QSet<QString> keptFiles_;   // files that could not be read: never written over
    QStringList problems_;
    QString writeError_;
    std::optional<FileProblem> keptMain_;   // the settings file was left as it is, and why
    std::optional<FileProblem> mainWrite_;  // the settings file's last write failed, and why
    Paths::DiskCalls disk_;
};
