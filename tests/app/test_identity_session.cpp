// The program's windows under the desktop entry's name and icon, as a taskbar sees them: the
// windows' class is the entry's StartupWMClass, and their _NET_WM_ICON holds the installed icon's
// pictures.
#include "E2eProgram.h"
#include "tests/support/TestSupport.h"
#include "tools/standin/StandIn.h"

#include <QImage>
#include <QRegularExpression>
#include <QTest>

namespace {
QString xprop(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xprop"), args);
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}
}  // namespace

class TestIdentitySession : public QObject {
    Q_OBJECT

private slots:
    void windowsShowTheEntrysNameAndIcon() {
        StandIn::Server service;
        StandIn::Server::installDefaults(service);
        E2eProgram app(QStringLiteral("identity"));
        // Has to come before the start, since a home without settings opens the first-run guide.
        app.writeReadySettings();
        QVERIFY(app.start(service.baseUrl()));
        QString window;
        // The window appears some time after the start, so each poll searches again and takes the
        // first id listed; no output means another try.
        QVERIFY(TestSupport::waitUntil([&] {
            QProcess search;
            search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                                     QString::number(app.pid())});
            search.waitForFinished(5000);
            window = QString::fromLatin1(search.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0).trimmed();
            return !window.isEmpty();
        }, 20000));

        const QString entry = E2eProgram::readText(TestSupport::sourceDir() + QStringLiteral("/resources/desktop/shuojian.desktop.in"));
        // The newlines on both sides make this match a whole line; without one the capture is
        // empty and the next check fails.
        const QString startupClass = QRegularExpression(QStringLiteral("\nStartupWMClass=([^\n]+)\n")).match(entry).captured(1);
        QCOMPARE(startupClass, QStringLiteral("ShuojianMac"));
        QCOMPARE(xprop({QStringLiteral("-id"), window, QStringLiteral("-notype"), QStringLiteral("WM_CLASS")}),
                 QStringLiteral("WM_CLASS = \"shuojian\", \"") + startupClass + QLatin1Char('"'));

        // _NET_WM_ICON: width, height and the ARGB pixels of each picture, one after the other.
        const QString raw = xprop({QStringLiteral("-id"), window, QStringLiteral("-notype"), QStringLiteral("-len"), QStringLiteral("100000000"), QStringLiteral("-f"),
                                   QStringLiteral("_NET_WM_ICON"), QStringLiteral("32c"), QStringLiteral("_NET_WM_ICON")});
        // Everything after the equals sign is a flat list of decimal numbers.
        QStringList words = raw.section(QLatin1Char('='), 1).split(QLatin1Char(','), Qt::SkipEmptyParts);
        QList<quint32> v;
        for (const QString& w : words)
            v << w.trimmed().toUInt();
        QList<int> sizes;
        // A picture takes two words plus its pixels: one of 16 by 16 fills 258, so the next begins
        // at index 258.
        for (qsizetype at = 0; at + 2 <= v.size();) {
            const int w = int(v[at]), h = int(v[at + 1]);
            // Guards the pixel reads below and keeps the loop moving forward; the wide type stops
            // a large size from overflowing the product.
            QVERIFY(w > 0 && w == h && at + 2 + qsizetype(w) * h <= v.size());
            const QImage png = QImage(TestSupport::sourceDir() + QStringLiteral("/resources/icons/png/shuojian-%1.png").arg(w))
                                   .convertToFormat(QImage::Format_ARGB32);
            // A missing PNG loads as a null image and fails here, before any pixel is read.
            QCOMPARE(png.size(), QSize(w, h));
            // Qt carries the picture premultiplied: a translucent pixel may come back a step off.
            int worst = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const quint32 got = v[at + 2 + y * w + x], want = png.pixel(x, y);
                    // Compares blue, green, red and alpha in turn, so 0x80 against 0x7f counts as
                    // 1 in whichever channel it occurs.
                    for (int shift : {0, 8, 16, 24})
                        worst = std::max(worst, std::abs(int((got >> shift) & 0xff) - int((want >> shift) & 0xff)));
                }
            QVERIFY2(worst <= 2, qPrintable(QStringLiteral("%1 x %1: a channel off by %2").arg(w).arg(worst)));
            sizes << w;
            at += 2 + qsizetype(w) * h;
        }
        // Other sizes may be present, but these three must be; a window without an icon leaves the
        // list empty and fails here.
        QVERIFY2(sizes.contains(16) && sizes.contains(32) && sizes.contains(48), qPrintable(raw.left(200)));

        app.stop();
        QCOMPARE(app.exitCode(), 0);
    }
};

SHUOJIAN_TEST_MAIN(TestIdentitySession)
#include "test_identity_session.moc"
