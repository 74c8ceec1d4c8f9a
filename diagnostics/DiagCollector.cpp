/*
 * Turns the program's logs and this computer's facts into one report. system() fills the sources
 * with paths, fixed versions and callbacks; collect() reads the files and calls the callbacks each
 * time, so language, device code and time belong to the moment of the report. The static helpers
 * do the reading and trimming, and DiagReport::fromFacts builds the result.
 */
#include "diagnostics/DiagCollector.h"

#include "common/L10n.h"
#include "common/MicLog.h"
#include "cloud/CloudClient.h"
#include "cloud/Usage.h"
#include "platform/foundation/AppInfo.h"

#include <QDateTime>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

DiagCollector::Sources DiagCollector::system(CloudClient& client, Usage& usage) {
    Sources s;
    s.micLog = MicLog::fileURL();
    s.netTiming = client.timing().file();
    s.shortVersion = AppInfo::shortVersion();
    s.buildVersion = AppInfo::buildNumber();
    s.language = [] { return L10n::currentLanguage(); };
    s.deviceCode = [&client, &usage] { return client.deviceCode(usage.raw()); };
    s.nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
    return s;
}

DiagCollector::DiagCollector(Sources sources) : s_(std::move(sources)) {}

QString DiagCollector::readTail(const QString& path, qint64 bytes) {
    // Opened without blocking and read only when a regular file: a FIFO at the log's path would
    // hold the report up in open() until someone wrote to it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QString();
    struct stat st {};
    QFile f;
    // The type is checked on the open descriptor, so the file tested is the file read. Until
    // f.open() succeeds the descriptor has to be closed here; after that f owns it.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return QString();
    }
    const qint64 size = std::max<qint64>(0, f.size());
    // A 250-byte file with a limit of 100 is read from offset 150; one of 100 bytes or fewer is
    // read whole.
    const qint64 start = size > bytes ? size - bytes : 0;
    f.seek(start);
    const QString text = QString::fromUtf8(f.readAll());
    if (start > 0) {
        const qsizetype nl = text.indexOf(QLatin1Char('\n'));
        // The cut can fall inside a line or a multi-byte character, and dropping everything up to
        // the first newline removes both. Without a newline the cut text is kept as it is.
        if (nl >= 0)
            return text.mid(nl + 1);
    }
    return text;
}

QString DiagCollector::modelName(const QString& productName) {
    // Product names hold spaces and brackets ("ThinkPad X1 Carbon Gen 9", "Standard PC (Q35 +
    // ICH9, 2009)"): each run of what the model rule refuses becomes one "-".
    QString out;
    bool gap = false;
    for (const QChar c : productName) {
        const char16_t u = c.unicode();
        const bool kept = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == ',' ||
                          u == '-' || u == '.';
        if (!kept) {
            gap = true;
            continue;
        }
        // The "-" is written only when a kept character follows, so none is added at either end:
        // "Standard PC (Q35 + ICH9, 2009)" becomes "Standard-PC-Q35-ICH9,-2009".
        if (gap && !out.isEmpty())
            out += QLatin1Char('-');
        gap = false;
        out += c;
    }
    if (out.size() > kModelLimit) {
        // The search starts at index 32, so a "-" exactly there still leaves 32 full characters.
        // With no "-" past the first position the name is cut at 32.
        const qsizetype dash = out.lastIndexOf(QLatin1Char('-'), kModelLimit);
        out.truncate(dash > 0 ? dash : kModelLimit);
    }
    return DiagReport::cleanModel(out, QString());
}

QString DiagCollector::modelFrom(const QString& productNamePath) {
    QFile f(productNamePath);
    // A model name is short; a longer read is not one.
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return modelName(QString::fromUtf8(f.read(256)));
}

DiagReport DiagCollector::collect() const {
    DiagReport::Facts facts;
    facts.shortVersion = s_.shortVersion;
    facts.buildVersion = s_.buildVersion;
    facts.model = modelFrom(s_.productName);
    // The first file that opens is used, even if it says little; the next path is only for when it
    // cannot be opened.
    for (const QString& path : s_.osRelease) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) {
            facts.os = DiagReport::osFromRelease(QString::fromUtf8(f.read(64 * 1024)));
            break;
        }
    }
    facts.lang = s_.language ? s_.language() : QString();
    facts.deviceCode = s_.deviceCode ? s_.deviceCode() : QString();
    facts.micTail = readTail(s_.micLog, DiagReport::tailBytes);
    facts.netTail = readTail(s_.netTiming, DiagReport::tailBytes);
    facts.nowMs = s_.nowMs ? s_.nowMs() : QDateTime::currentMSecsSinceEpoch();
    return DiagReport::fromFacts(facts);
}
