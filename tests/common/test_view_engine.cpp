// The view engine: no QML engine until a view needs one; kept while any use lasts; let go a set
// time after the last use went (a use within that time keeps it), with `releasing` first; made
// anew, and prepared for our views again, when a view needs it after that. A view engine over a
// given engine never lets it go. Letting it go also lets go the fonts its views drew with.
#include "common/TextLookup.h"
#include "common/Theme.h"
#include "common/ViewEngine.h"
#include "platform/appearance/FakeAppearance.h"
#include "platform/foundation/Defaults.h"
#include "tests/support/TestSupport.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>

class TestViewEngine : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    std::unique_ptr<Defaults> defaults;
    FakeAppearance desktop;
    std::unique_ptr<Theme> theme;
    TextLookup texts;

    // The shared module is there: an object reading the Theme singleton loads.
    static bool prepared(QQmlEngine& e) {
        QQmlComponent c(&e);
        c.setData("import QtQuick\nimport Shuojian.Common\nQtObject { property color c: Theme.accent }", QUrl());
        std::unique_ptr<QObject> o(c.create());
        if (!o)
            qWarning("%s", qPrintable(c.errorString()));
        return o && o->property("c").value<QColor>().isValid();
    }

    // The font files mapped into the process now.
    static QSet<QString> mappedFonts() {
        QSet<QString> out;
        QFile maps(QStringLiteral("/proc/self/maps"));
        if (!maps.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray& line : maps.readAll().split('\n')) {
            const QString path = QString::fromLocal8Bit(line.mid(line.indexOf('/')));
            if (line.contains('/') && (path.endsWith(QLatin1String(".ttf")) || path.endsWith(QLatin1String(".ttc")) ||
                                       path.endsWith(QLatin1String(".otf"))))
                out.insert(path);
        }
        return out;
    }

private slots:
    void initTestCase() {
        defaults = std::make_unique<Defaults>(dir.filePath(QStringLiteral("settings.json")));
        theme = std::make_unique<Theme>(*defaults, desktop);
    }

    void madeOnDemandAndLetGoOnceUnused() {
        ViewEngine views(*theme, texts);
        views.setReleaseDelay(200);
        QSignalSpy releasing(&views, &ViewEngine::releasing);
        QSignalSpy released(&views, &ViewEngine::released);
        QVERIFY(!views.exists());

        QPointer<QQmlEngine> first;
        {
            ViewEngine::Use a = views.use();
            first = &a.engine();
            QVERIFY(prepared(a.engine()));
            ViewEngine::Use b = views.use();
            QCOMPARE(&b.engine(), first.data());  // one engine for every view
            QCOMPARE(views.uses(), 2);
        }
        QCOMPARE(views.uses(), 0);
        QVERIFY(views.exists());  // not at once: within the delay
        QTest::qWait(100);
        {
            ViewEngine::Use again = views.use();  // within the delay: the same engine, kept
            QCOMPARE(&again.engine(), first.data());
            QTest::qWait(400);
            QVERIFY(views.exists());
        }
        QVERIFY(TestSupport::waitUntil([&] { return !views.exists(); }, 2000));
        QVERIFY(first.isNull());
        QCOMPARE(releasing.count(), 1);
        QCOMPARE(released.count(), 1);

        ViewEngine::Use later = views.use();  // a new one, ready for our views
        QVERIFY(views.exists());
        QVERIFY(prepared(later.engine()));
    }

    void fontsOfItsViewsGoWithIt() {
        ViewEngine views(*theme, texts);
        views.setReleaseDelay(0);
        const QSet<QString> before = mappedFonts();
        {
            ViewEngine::Use use = views.use();
            QQmlComponent c(&use.engine());
            c.setData("import QtQuick\nText { font.pixelSize: 31; font.bold: true; text: \"Release 說箋\" }", QUrl());
            std::unique_ptr<QQuickItem> text(qobject_cast<QQuickItem*>(c.create()));
            QVERIFY2(text, qPrintable(c.errorString()));
            QQuickWindow window;
            window.resize(300, 60);
            text->setParentItem(window.contentItem());
            QVERIFY(!window.grabWindow().isNull());
            QVERIFY2(!(mappedFonts() - before).isEmpty(), "drawing the text mapped no font file");
        }
        QVERIFY(TestSupport::waitUntil([&] { return !views.exists(); }, 2000));
        const QSet<QString> left = mappedFonts() - before;
        QVERIFY2(left.isEmpty(), qPrintable(QStringList(left.values()).join(QLatin1Char(' '))));
    }

    void movedUseCountsOnce() {
        ViewEngine views(*theme, texts);
        views.setReleaseDelay(0);
        ViewEngine::Use a = views.use();
        ViewEngine::Use b = std::move(a);
        QVERIFY(!a);
        QCOMPARE(views.uses(), 1);
        b = {};
        QCOMPARE(views.uses(), 0);
        QVERIFY(TestSupport::waitUntil([&] { return !views.exists(); }, 2000));
    }

    void givenEngineStays() {
        QQmlEngine engine;
        ViewEngine views(engine);
        QVERIFY(views.exists());
        {
            ViewEngine::Use u = views.use();
            QCOMPARE(&u.engine(), &engine);
        }
        QTest::qWait(100);
        QVERIFY(views.exists());
    }
};

SHUOJIAN_GUI_TEST_MAIN(TestViewEngine)
#include "test_view_engine.moc"
