/*
 * Keeps typed settings in memory and mirrors each change to JSON on disk. Values are reduced to a
 * few storable types on the way in, written with a type tag, and checked against that tag when
 * loaded. One settings file holds the ordinary keys, while a key kept apart lives in its own file
 * and falls back to the settings file when that cannot be written. One mutex guards all of this
 * state: methods ending in Locked, and load(), expect it to be held, and signals go out only after
 * it is released.
 */
#include "platform/foundation/Defaults.h"

#include "platform/foundation/Paths.h"
#include "platform/foundation/SystemLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <cerrno>

namespace {

// Normalises a value to one of the stored types; invalid QVariant when the type is not storable.
QVariant normalise(const QVariant& v) {
    // Integers widen to qlonglong and floats to double, so the getters need to test only a few
    // type ids. Containers are rebuilt element by element, and one unstorable element at any depth
    // rejects the whole value.
    switch (v.metaType().id()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return qlonglong(v.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        // Above the signed 64-bit maximum the conversion would not keep the number, so the value
        // is refused instead of stored changed.
        if (v.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            return {};
        return qlonglong(v.toLongLong());
    case QMetaType::Float:
    case QMetaType::Double:
        return v.toDouble();
    case QMetaType::QString:
        return v.toString();
    case QMetaType::QByteArray:
        return v.toByteArray();
    // A string list is stored as a plain list of strings; getStringArray() turns it back.
    case QMetaType::QStringList: {
        QVariantList out;
        for (const QString& s : v.toStringList())
            out.append(s);
        return out;
    }
    case QMetaType::QVariantList: {
        QVariantList out;
        for (const QVariant& e : v.toList()) {
            QVariant n = normalise(e);
            if (!n.isValid())
                return {};
            out.append(n);
        }
        return out;
    }
    case QMetaType::QVariantMap: {
        QVariantMap out;
        const QVariantMap in = v.toMap();
        for (auto it = in.begin(); it != in.end(); ++it) {
            QVariant n = normalise(it.value());
            if (!n.isValid())
                return {};
            out.insert(it.key(), n);
        }
        return out;
    }
    default:
        return {};
    }
}

// Wraps a value as {"t": tag, "v": payload}, so the integer 5 becomes {"t":"i","v":"5"} and the
// text 5 becomes {"t":"s","v":"5"}. Expects a value that normalise() or decode() produced; another
// type gives an empty object, which decode() rejects. A new storable type needs a case in all
// three functions.
QJsonValue encode(const QVariant& v) {
    QJsonObject o;
    switch (v.metaType().id()) {
    case QMetaType::Bool:
        o[QStringLiteral("t")] = QStringLiteral("b");
        o[QStringLiteral("v")] = v.toBool();
        break;
    case QMetaType::LongLong:
        // Decimal text keeps all 64 bits, which a JSON number would not.
        o[QStringLiteral("t")] = QStringLiteral("i");
        o[QStringLiteral("v")] = QString::number(v.toLongLong());
        break;
    case QMetaType::Double:
        o[QStringLiteral("t")] = QStringLiteral("d");
        // 17 significant digits are enough for a double to read back as exactly the same value.
        o[QStringLiteral("v")] = QString::number(v.toDouble(), 'g', 17);
        break;
    case QMetaType::QString:
        o[QStringLiteral("t")] = QStringLiteral("s");
        o[QStringLiteral("v")] = v.toString();
        break;
    case QMetaType::QByteArray:
        o[QStringLiteral("t")] = QStringLiteral("x");
        o[QStringLiteral("v")] = QString::fromLatin1(v.toByteArray().toBase64());
        break;
    case QMetaType::QVariantList: {
        QJsonArray a;
        for (const QVariant& e : v.toList())
            a.append(encode(e));
        o[QStringLiteral("t")] = QStringLiteral("a");
        o[QStringLiteral("v")] = a;
        break;
    }
    case QMetaType::QVariantMap: {
        QJsonObject m;
        const QVariantMap in = v.toMap();
        for (auto it = in.begin(); it != in.end(); ++it)
            m[it.key()] = encode(it.value());
        o[QStringLiteral("t")] = QStringLiteral("m");
        o[QStringLiteral("v")] = m;
        break;
    }
    default:
        break;
    }
    return o;
}

// Invalid QVariant when the encoded value is damaged.
QVariant decode(const QJsonValue& j) {
    // The tag and the JSON type of the payload must agree; a mismatch, an unknown tag or a number
    // that does not parse gives an invalid QVariant. A damaged element invalidates its whole
    // container, so loading skips the complete top-level entry rather than returning a shortened
    // list.
    if (!j.isObject())
        return {};
    const QJsonObject o = j.toObject();
    const QString t = o.value(QStringLiteral("t")).toString();
    const QJsonValue v = o.value(QStringLiteral("v"));
    if (t == QLatin1String("b") && v.isBool())
        return v.toBool();
    if (t == QLatin1String("i") && v.isString()) {
        bool ok = false;
        const qlonglong n = v.toString().toLongLong(&ok);
        return ok ? QVariant(n) : QVariant();
    }
    if (t == QLatin1String("d") && v.isString()) {
        bool ok = false;
        const double d = v.toString().toDouble(&ok);
        return ok ? QVariant(d) : QVariant();
    }
    if (t == QLatin1String("s") && v.isString())
        return v.toString();
    if (t == QLatin1String("x") && v.isString()) {
        auto r = QByteArray::fromBase64Encoding(v.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        return r ? QVariant(*r) : QVariant();
    }
    if (t == QLatin1String("a") && v.isArray()) {
        QVariantList out;
        for (const QJsonValue& e : v.toArray()) {
            QVariant d = decode(e);
            if (!d.isValid())
                return {};
            out.append(d);
        }
        return out;
    }
    if (t == QLatin1String("m") && v.isObject()) {
        QVariantMap out;
        const QJsonObject m = v.toObject();
        for (auto it = m.begin(); it != m.end(); ++it) {
            QVariant d = decode(it.value());
            if (!d.isValid())
                return {};
            out.insert(it.key(), d);
        }
        return out;
    }
    return {};
}

// UTC to the second, used in the names of files set aside. QFile's rename and copy do not
// overwrite, so a name already taken makes them fail and the original is then kept in place.
QString stamp() { return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")); }

}  // namespace

QString Defaults::standardFile() { return Paths::configFolder() + QStringLiteral("/settings.json"); }

Defaults::Defaults(QString filePath, QObject* parent) : Defaults(std::move(filePath), Paths::DiskCalls{}, parent) {}

Defaults::Defaults(QString filePath, Paths::DiskCalls disk, QObject* parent)
    : QObject(parent), path_(std::move(filePath)), disk_(std::move(disk)) {
    std::lock_guard lk(m_);
    load();
}

// registered_ survives, so load() still knows the keepApart() keys; the remaining key sets are
// rebuilt there. No changed signal is sent, so observers do not hear of values that differ after a
// reload.
void Defaults::reload() {
    std::lock_guard lk(m_);
    values_.clear();
    problems_.clear();
    keptFiles_.clear();
    keptMain_.reset();
    mainWrite_.reset();
    load();
}

// Reads the settings file first, then overlays the keys found in files of their own, and finally
// moves over the apart keys the settings file still holds. That last step can write to disk during
// construction.
void Defaults::load() {
    QVariantMap inFile;
    loadFileLocked(path_, inFile);
    values_ = inFile;
    // Records what is on disk, not what is in memory: persistKeysLocked() uses it to tell whether
    // the settings file has an old copy to drop.
    inFile_ = QSet<QString>(inFile.keyBegin(), inFile.keyEnd());
    apart_ = registered_;
    apartSafe_.clear();
    const QFileInfo main(path_);
    QStringList toMove;
    // For settings.json this matches settings.<key>.json. Files set aside end in .damaged-<stamp>,
    // so they are not picked up again as stores.
    const QFileInfoList files = QDir(main.absolutePath()).entryInfoList(
        {main.completeBaseName() + QStringLiteral(".*.") + main.suffix()}, QDir::Files, QDir::Name);
    for (const QFileInfo& f : files) {
        QVariantMap own;
        loadFileLocked(f.filePath(), own, kApartFileLimit);
        for (auto it = own.begin(); it != own.end(); ++it) {
            const QString& key = it.key();
            // A key counts only in the file its name maps to, so a stray or renamed file cannot
            // override another key.
            if (apartFile(key) != f.filePath())
                continue;  // not this file's key
            apart_.insert(key);
            // Both files hold the key after a crash between moving it and rewriting the settings
            // file (the same value), or when a program that keeps it in the settings file wrote
            // there since (a newer value): the newer file wins.
            if (inFile.contains(key) && main.lastModified() > f.lastModified())
                continue;
            values_.insert(key, it.value());
            apartSafe_.insert(key);
        }
    }
    // This includes keys whose settings-file value just won: they are missing from apartSafe_, and
    // the move writes that newer value into their own file.
    for (const QString& key : std::as_const(apart_))
        if (inFile_.contains(key))
            toMove << key;
    if (!toMove.isEmpty())
        persistKeysLocked(toMove);
}

bool Defaults::loadFileLocked(const QString& file, QVariantMap& into, qint64 maxBytes) {
    // Paths::readFile reads regular files only: a FIFO or device at the path cannot block start-up.
    const Result<QByteArray> read = Paths::readFile(file, maxBytes);
    // Far larger than anything written there: not read (it would hold up the launch), set aside.
    const bool tooLarge = !read && read.error().is(ErrorDomain::posix, EFBIG);
    if (!read && !tooLarge) {
        // A file that does not exist is the normal first start: no problem is noted and later
        // writes may create it.
        if (read.error().is(ErrorDomain::posix, ENOENT))
            return false;
        // There but not readable (another user's file after a start through sudo, a restore done
        // as root): every setting may be in it. Written over, they would all be gone; kept, they
        // come back once the user can read the file again. Until then its values live in memory.
        keptFiles_.insert(file);
        if (file == path_)
            keptMain_ = FileProblem::unreadableFile(read.error(), file);
        problems_ << QStringLiteral("settings file unreadable: ") + read.error().describe() +
                         QStringLiteral("; left as it is, its settings kept in memory only");
        SystemLog::write(QStringLiteral("app"), problems_.last(), SystemLog::Level::Error);
        return false;
    }
    QJsonParseError perr{};
    // The oversized case must not call read.value(), since the result holds an error there; it
    // goes on with an empty document.
    const QJsonDocument doc = tooLarge ? QJsonDocument() : QJsonDocument::fromJson(read.value(), &perr);
    const QJsonObject root = doc.object();
    const QJsonValue vals = root.value(QStringLiteral("values"));
    if (tooLarge || perr.error != QJsonParseError::NoError || !doc.isObject() || !vals.isObject()) {
        // Set the damaged file aside for inspection rather than overwrite it with an empty store.
        const QString aside = file + QStringLiteral(".damaged-") + stamp();
        // Once renamed, the path is free and the next write starts a new file. If the rename
        // fails, the path joins keptFiles_ so that no write replaces the damaged original.
        if (QFile::rename(file, aside)) {
            problems_ << (tooLarge ? QStringLiteral("settings file over %1 bytes, set aside as ").arg(maxBytes)
                                   : QStringLiteral("settings file damaged, set aside as ")) +
                             QFileInfo(aside).fileName();
        } else {
            keptFiles_.insert(file);
            // Only the main file sets keptMain_, which saveProblem() shows to the user. A kept
            // apart file merely sends its key back to the settings file. EACCES is reported
            // whatever made the rename fail.
            if (file == path_)
                keptMain_ = FileProblem{FileProblem::Kind::unwritable, file, Error::posix(EACCES, QStringLiteral("rename ") + file)};
            problems_ << QStringLiteral("settings file damaged and cannot be set aside; left as it is, its settings kept in memory only");
        }
        SystemLog::write(QStringLiteral("app"), problems_.last());
        return false;
    }
    const QJsonObject obj = vals.toObject();
    QStringList bad;
    // Damage is contained per entry: the good ones are loaded and the bad keys are collected for
    // the message.
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        QVariant v = decode(it.value());
        if (v.isValid())
            into.insert(it.key(), v);
        else
            bad << it.key();
    }
    if (!bad.isEmpty()) {
        // Keep a copy of the original so that the skipped entries are not lost on the next write.
        const QString aside = file + QStringLiteral(".damaged-") + stamp();
        // The file is copied, not renamed, because it still holds the good entries. The next write
        // drops the bad ones, which then exist only in the copy; without a copy the file is
        // therefore never written.
        if (QFile::copy(file, aside)) {
            problems_ << QStringLiteral("settings entries skipped (%1), original kept as %2")
                             .arg(bad.join(QLatin1Char(',')), QFileInfo(aside).fileName());
        } else {
            keptFiles_.insert(file);
            if (file == path_)
                keptMain_ = FileProblem{FileProblem::Kind::unwritable, file, Error::posix(EACCES, QStringLiteral("copy ") + file)};
            problems_ << QStringLiteral("settings entries skipped (%1) and no copy could be kept; the file is left as it is, "
                                        "its settings kept in memory only")
                             .arg(bad.join(QLatin1Char(',')));
        }
        SystemLog::write(QStringLiteral("app"), problems_.last());
    }
    return true;
}

// Logs only the first failure of a run, because a full disk would otherwise add a line for every
// change. The text follows the latest error, and a success clears it.
void Defaults::noteWriteLocked(const Status& st) {
    if (!st.ok()) {
        if (writeError_.isEmpty())
            SystemLog::write(QStringLiteral("app"), QStringLiteral("settings not saved: ") + st.error().describe(),
                             SystemLog::Level::Error);
        writeError_ = st.error().describe();
    } else {
        writeError_.clear();
    }
}

namespace {

// Builds the full text of either kind of file; a key's own file has the same layout with a single
// entry, so loadFileLocked() reads both.
QByteArray document(const QVariantMap& values) {
    QJsonObject vals;
    for (auto it = values.begin(); it != values.end(); ++it)
        vals[it.key()] = encode(it.value());
    QJsonObject root;
    root[QStringLiteral("version")] = 1;
    root[QStringLiteral("values")] = vals;
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

}  // namespace

// Has to be asked before each write or removal of a store file, since this check is what protects
// the files in keptFiles_.
bool Defaults::keptFileLocked(const QString& file) {
    if (!keptFiles_.contains(file))
        return false;
    // Said once, when the file was found; every write it refuses only keeps the error.
    writeError_ = QStringLiteral("left as it is (it could not be read): ") + file;
    return true;
}

void Defaults::persistLocked() {
    if (keptFileLocked(path_))
        return;
    // Apart keys that are not in apartSafe_ stay in this map, so a value whose own file failed
    // still reaches the disk through the settings file.
    QVariantMap kept;
    for (auto it = values_.begin(); it != values_.end(); ++it)
        if (!apartSafe_.contains(it.key()))
            kept.insert(it.key(), it.value());
    Status st = Paths::ensurePrivateDir(QFileInfo(path_).absolutePath());
    if (st.ok())
        st = Paths::writePrivateFile(path_, document(kept), disk_);
    // inFile_ changes only after a successful write; after a failure the old file, with its old
    // keys, is still what the disk holds.
    if (st.ok())
        inFile_ = QSet<QString>(kept.keyBegin(), kept.keyEnd());
    if (st.ok())
        mainWrite_.reset();
    else
        mainWrite_ = FileProblem::fromWrite(st.error(), path_);
    noteWriteLocked(st);
}

// Brings a key's own file in line with values_ and records the outcome in apartSafe_.
// persistLocked() reads that set, so this must run first.
bool Defaults::persistApartLocked(const QString& key) {
    const QString file = apartFile(key);
    if (keptFileLocked(file)) {
        apartSafe_.remove(key);  // the settings file keeps it
        return false;
    }
    Status st = Paths::ensurePrivateDir(QFileInfo(file).absolutePath());
    if (st.ok()) {
        if (values_.contains(key))
            st = Paths::writePrivateFile(file, document({{key, values_.value(key)}}), disk_);
        else if (!QFile::remove(file) && QFile::exists(file))
            st = Error::posix(EACCES, QStringLiteral("remove ") + file);
    }
    noteWriteLocked(st);
    if (st.ok())
        apartSafe_.insert(key);
    else
        apartSafe_.remove(key);  // the settings file keeps it until its own file can be written
    return st.ok();
}

// Own files are written first and the settings file at most once afterwards. Changing an ordinary
// key and an apart key together therefore costs two writes, and an apart key already absent from
// the settings file costs one.
void Defaults::persistKeysLocked(const QStringList& keys) {
    bool mainToo = false;
    QString failed;
    for (const QString& key : keys) {
        if (!apart_.contains(key)) {
            mainToo = true;
            continue;
        }
        // Read before the write because it decides whether the settings file must be rewritten to
        // drop its outdated copy of the key.
        const bool wasInFile = inFile_.contains(key);
        if (!persistApartLocked(key)) {
            // persistLocked() clears writeError_ when it succeeds, so the failure of an own file
            // is saved here and put back below.
            failed = writeError_;
            mainToo = true;
        } else if (wasInFile) {
            mainToo = true;
        }
    }
    if (mainToo) {
        persistLocked();
        if (writeError_.isEmpty())
            writeError_ = failed;  // an own file that could not be written still counts
    }
}

// Percent-encoding keeps a key from adding path separators: "a/b" in settings.json gives
// settings.a%2Fb.json. load() compares against this exact path, so a change to the scheme would
// leave existing files unrecognised.
QString Defaults::apartFile(const QString& key) const {
    const QFileInfo main(path_);
    const QByteArray name = QUrl::toPercentEncoding(key);
    return main.absolutePath() + QLatin1Char('/') + main.completeBaseName() + QLatin1Char('.') + QString::fromLatin1(name) +
           QLatin1Char('.') + main.suffix();
}

void Defaults::keepApart(const QString& key) {
    std::lock_guard lk(m_);
    // Registered even when the key is already apart, since load() starts apart_ from this set and
    // a reload must not forget it.
    registered_.insert(key);
    if (apart_.contains(key))
        return;
    apart_.insert(key);
    // Without a value there is nothing to move, so the key is marked safe at once and no file is
    // created.
    if (values_.contains(key))
        persistKeysLocked({key});
    else
        apartSafe_.insert(key);
}

QVariant Defaults::object(const QString& key) const {
    // Returns a copy taken under the lock. The typed getters go through here, so each works on one
    // consistent value even while another thread changes the key.
    std::lock_guard lk(m_);
    return values_.value(key);
}

bool Defaults::contains(const QString& key) const {
    std::lock_guard lk(m_);
    return values_.contains(key);
}

std::optional<bool> Defaults::getBool(const QString& key) const {
    const QVariant v = object(key);
    if (v.metaType().id() == QMetaType::Bool)
        return v.toBool();
    return std::nullopt;
}

std::optional<qint64> Defaults::getInt(const QString& key) const {
    const QVariant v = object(key);
    // Strict on type: a stored double 3.0 gives nothing here, whereas getDouble() accepts a stored
    // integer 3.
    if (v.metaType().id() == QMetaType::LongLong)
        return v.toLongLong();
    return std::nullopt;
}

std::optional<double> Defaults::getDouble(const QString& key) const {
    const QVariant v = object(key);
    if (v.metaType().id() == QMetaType::Double || v.metaType().id() == QMetaType::LongLong)
        return v.toDouble();
    return std::nullopt;
}

std::optional<QString> Defaults::getString(const QString& key) const {
    const QVariant v = object(key);
    if (v.metaType().id() == QMetaType::QString)
        return v.toString();
    return std::nullopt;
}

std::optional<QByteArray> Defaults::getData(const QString& key) const {
    const QVariant v = object(key);
    if (v.metaType().id() == QMetaType::QByteArray)
        return v.toByteArray();
    return std::nullopt;
}

std::optional<QVariantList> Defaults::getArray(const QString& key) const {
    const QVariant v = object(key);
    if (v.metaType().id() == QMetaType::QVariantList)
        return v.toList();
    return std::nullopt;
}

std::optional<QVariantMap> Defaults::getDict(const QString& key) const {
    const QVariant v = object(key);
    if (v.metaType().id() == QMetaType::QVariantMap)
        return v.toMap();
    return std::nullopt;
}

std::optional<QStringList> Defaults::getStringArray(const QString& key) const {
    const auto arr = getArray(key);
    if (!arr)
        return std::nullopt;
    QStringList out;
    for (const QVariant& e : *arr) {
        // One element of another type refuses the whole list; an empty stored array gives an empty
        // list, not nullopt.
        if (e.metaType().id() != QMetaType::QString)
            return std::nullopt;
        out << e.toString();
    }
    return out;
}

// True means the value was accepted and is in memory, not that it reached the disk;
// lastWriteError() tells about that. The signal goes out even when the new value equals the old
// one.
bool Defaults::set(const QString& key, const QVariant& value) {
    const QVariant n = normalise(value);
    if (!n.isValid())
        return false;
    {
        std::lock_guard lk(m_);
        values_.insert(key, n);
        persistKeysLocked({key});
    }
    // Sent outside the lock because std::mutex is not recursive: a directly connected slot that
    // reads the store would otherwise deadlock.
    emit changed(key);
    return true;
}

bool Defaults::setMany(const QVariantMap& values) {
    QVariantMap normalised;
    // All values are checked before values_ is touched, which makes the call all or nothing in
    // memory.
    for (auto it = values.begin(); it != values.end(); ++it) {
        const QVariant n = normalise(it.value());
        if (!n.isValid())
            return false;
        normalised.insert(it.key(), n);
    }
    if (normalised.isEmpty())
        return true;
    {
        std::lock_guard lk(m_);
        for (auto it = normalised.begin(); it != normalised.end(); ++it)
            values_.insert(it.key(), it.value());
        // One call for all keys lets the ordinary ones share a single rewrite of the settings
        // file. Apart keys still get a file each.
        persistKeysLocked(normalised.keys());
    }
    for (auto it = normalised.begin(); it != normalised.end(); ++it)
        emit changed(it.key());
    return true;
}

void Defaults::remove(const QString& key) {
    {
        std::lock_guard lk(m_);
        // An absent key causes neither a write nor a signal. For an apart key the write step below
        // deletes its own file.
        if (!values_.remove(key))
            return;
        persistKeysLocked({key});
    }
    emit changed(key);
}

QStringList Defaults::keys() const {
    std::lock_guard lk(m_);
    return values_.keys();
}

QStringList Defaults::loadProblems() const {
    std::lock_guard lk(m_);
    return problems_;
}

QString Defaults::lastWriteError() const {
    std::lock_guard lk(m_);
    return writeError_;
}

// keptMain_ comes first and lasts until reload(), because persistLocked() refuses to write while
// the file is kept. Failures of apart files do not show here, only in lastWriteError().
std::optional<FileProblem> Defaults::saveProblem() const {
    std::lock_guard lk(m_);
    return keptMain_ ? keptMain_ : mainWrite_;
}

// With ctx as the connection's context, Qt drops the connection when ctx is destroyed. If the
// change comes from another thread, fn is queued and the key may have changed again by then, so fn
// should read the current value.
QMetaObject::Connection Defaults::observe(const QString& key, QObject* ctx, std::function<void()> fn) {
    return connect(this, &Defaults::changed, ctx, [key, fn = std::move(fn)](const QString& k) {
        if (k == key)
            fn();
    });
}
