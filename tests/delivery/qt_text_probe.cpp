// A Qt 6 window for the delivery tests, or a clipboard owner.
//   qt_text_probe lineedit|textedit   one focused field; prints "xid <id>", "value <JSON text>"
//                                     after every change; reads "set <JSON>", "caret <n>",
//                                     "select <a> <b>", "get" on stdin (offsets in UTF-16 units)
//   qt_text_probe clipboard multi|bigimage|huge
//                                     owns the clipboard with several types (plain text, HTML, a PNG
//                                     and a type of its own), a 2560x1440 image, or 50 MB of data;
//                                     prints "ready", "asked <type>" whenever another program has Qt
//                                     fetch the data of one of its types, then "lost" once someone
//                                     else owns it; "copy <JSON>" on stdin copies that text, "recopy"
//                                     its first contents anew (the same window owning the clipboard
//                                     again), then prints "copied"
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QSocketNotifier>
#include <QTextEdit>

#include <cstdio>
#include <unistd.h>

namespace {

// Flushes after each line, because stdout into a pipe is block-buffered and a program waiting for
// "ready" or "value" would otherwise not see it.
void say(const QString& line) {
    const QByteArray b = line.toUtf8() + '\n';
    fwrite(b.constData(), 1, size_t(b.size()), stdout);
    fflush(stdout);
}

// A JSON document holds an array or an object at its top level, so the string goes in as a
// one-element array and the outer brackets are cut off. Line breaks inside the text come out as \n
// escapes, which keeps one value on one output line.
QString json(const QString& s) {
    const QByteArray a = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(a.mid(1, a.size() - 2));
}

// The reverse of json(): the brackets are put back and element 0 is read. Text that does not parse
// gives an empty array, and so an empty string.
QString unjson(const QString& s) {
    return QJsonDocument::fromJson("[" + s.toUtf8() + "]").array().at(0).toString();
}

// Paints 16x16 blocks whose colour depends only on their position, so the same size gives the same
// picture each time. The block at x=48, y=32 gets red 336 & 255 = 80, green 96 and blue 80.
QImage testImage(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    for (int y = 0; y < h; y += 16)
        for (int x = 0; x < w; x += 16)
            p.fillRect(x, y, 16, 16, QColor((x * 7) & 255, (y * 3) & 255, (x + y) & 255));
    return img;
}

// Tells whenever Qt fetches one of its types to answer another program.
class WatchedMimeData : public QMimeData {
protected:
    // The line goes out before the data is fetched. The type is the name Qt asks for internally:
    // an image set with setImageData is asked for as application/x-qt-image, even when the other
    // program wants a PNG.
    QVariant retrieveData(const QString& type, QMetaType t) const override {
        say(QStringLiteral("asked ") + type);
        return QMimeData::retrieveData(type, t);
    }
};

// The clipboard's contents of each kind.
QMimeData* contents(const QString& kind) {
    auto* data = new WatchedMimeData;
    if (kind == QLatin1String("multi")) {
        data->setText(QStringLiteral("使用者的剪貼簿 text"));
        data->setHtml(QStringLiteral("<p><b>使用者</b> html</p>"));
        QByteArray png;
        QBuffer buf(&png);
        buf.open(QIODevice::WriteOnly);
        testImage(64, 48).save(&buf, "PNG");
        data->setData(QStringLiteral("image/png"), png);
        // The length is passed explicitly because the first byte is zero, where QByteArray would
        // otherwise end the data.
        data->setData(QStringLiteral("application/x-shuojian-test"), QByteArray("\x00\x01custom\xff", 9));
    } else if (kind == QLatin1String("bigimage")) {
        // Painted once and kept, so a "recopy" shares the same pixels. It is stored as an image,
        // not as encoded bytes, so encoding happens only when somebody asks for a format.
        static const QImage big = testImage(2560, 1440);
        data->setText(QStringLiteral("big image"));
        data->setImageData(big);
    } else {
        // Any other kind ends up here, a missing argument included.
        data->setText(QStringLiteral("huge"));
        QByteArray big(50 * 1024 * 1024, '\0');
        // The low byte of i * 31 repeats every 256 bytes; the shifted term adds one for each
        // further 4096. Byte 0 is 0 and byte 4096 is 1, so a block lost or moved by 4096 bytes
        // shows up in a comparison.
        for (qsizetype i = 0; i < big.size(); ++i)
            big[i] = char(i * 31 + (i >> 12));
        data->setData(QStringLiteral("application/x-shuojian-huge"), big);
    }
    return data;
}

int ownClipboard(QApplication& app, const QString& kind) {
    QClipboard* cb = QGuiApplication::clipboard();
    cb->setMimeData(contents(kind), QClipboard::Clipboard);
    // The signal also fires for this program's own writes, so ownership is checked: a "copy" or
    // "recopy" must not print "lost".
    QObject::connect(cb, &QClipboard::changed, &app, [cb](QClipboard::Mode m) {
        if (m == QClipboard::Clipboard && !cb->ownsClipboard())
            say(QStringLiteral("lost"));
    });
    QSocketNotifier in(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&in, &QSocketNotifier::activated, [&in, cb, kind] {
        char buf[4096];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            // At end of input the descriptor stays readable and would fire without pause, so the
            // notifier is switched off. The program keeps running, as the clipboard's contents
            // live only as long as their owner.
            in.setEnabled(false);
            return;
        }
        for (const QString& cmd : QString::fromUtf8(buf, int(n)).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QString verb = cmd.section(QLatin1Char(' '), 0, 0);
            QMimeData* data = nullptr;
            if (verb == QLatin1String("copy")) {
                data = new WatchedMimeData;
                // Takes everything after the first space, so spaces inside the JSON text survive.
                data->setText(unjson(cmd.section(QLatin1Char(' '), 1)));
            } else if (verb == QLatin1String("recopy")) {
                // A new object is needed each time, because the clipboard takes ownership of what
                // it is given and deletes it when it is replaced.
                data = contents(kind);
            } else {
                continue;
            }
            cb->setMimeData(data, QClipboard::Clipboard);
            say(QStringLiteral("copied"));
        }
    });
    say(QStringLiteral("ready"));
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2)
        return 2;
    if (args[1] == QLatin1String("clipboard"))
        return ownClipboard(app, args.value(2));

    QLineEdit* line = nullptr;
    QTextEdit* edit = nullptr;
    QWidget* w = nullptr;
    // Exactly one of line and edit is set below, before anything can call this.
    const auto value = [&] { return line ? line->text() : edit->toPlainText(); };
    const auto report = [&] { say(QStringLiteral("value ") + json(value())); };
    if (args[1] == QLatin1String("lineedit")) {
        w = line = new QLineEdit;
        QObject::connect(line, &QLineEdit::textChanged, report);
    } else {
        w = edit = new QTextEdit;
        // Formatted clipboard contents are pasted as plain text.
        edit->setAcceptRichText(false);
        QObject::connect(edit, &QTextEdit::textChanged, report);
    }
    w->setWindowTitle(QStringLiteral("probe ") + args[1]);
    w->resize(420, 160);
    w->show();
    w->activateWindow();
    w->setFocus();
    say(QStringLiteral("xid %1").arg(w->winId()));

    QSocketNotifier in(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&in, &QSocketNotifier::activated, [&] {
        char buf[4096];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        // Unlike the clipboard owner, a field has no use once its controller closes stdin, so the
        // program ends.
        if (n <= 0) {
            app.quit();
            return;
        }
        for (const QString& cmd : QString::fromUtf8(buf, int(n)).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QString verb = cmd.section(QLatin1Char(' '), 0, 0);
            const QString arg = cmd.section(QLatin1Char(' '), 1);
            const QStringList nums = arg.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (verb == QLatin1String("set")) {
                if (line)
                    line->setText(unjson(arg));
                else
                    edit->setPlainText(unjson(arg));
            } else if (verb == QLatin1String("caret") || verb == QLatin1String("select")) {
                // A missing or unreadable number counts as 0. A caret is handled as a selection
                // whose two ends are equal.
                const int a = nums.value(0).toInt();
                const int b = verb == QLatin1String("select") ? nums.value(1).toInt() : a;
                if (line) {
                    if (a == b)
                        line->setCursorPosition(a);
                    else
                        line->setSelection(a, b - a);
                } else {
                    // textCursor() returns a copy, so nothing changes on screen until
                    // setTextCursor. The first setPosition moves anchor and caret to a, the second
                    // only the caret to b; with a equal to b no selection remains.
                    QTextCursor c = edit->textCursor();
                    c.setPosition(a);
                    c.setPosition(b, QTextCursor::KeepAnchor);
                    edit->setTextCursor(c);
                }
            } else if (verb == QLatin1String("get")) {
                // Needed to ask again when nothing changed, since reports otherwise come only from
                // textChanged.
                report();
            }
        }
    });
    return app.exec();
}
