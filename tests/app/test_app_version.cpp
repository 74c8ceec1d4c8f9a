// The version pair the build ships (AppInfo) passes every rule that reads it: the launch line
// raises no mismatch, the help and settings label is the display version, the diagnostic report
// and the network-timing lines keep both as they are, and the minimum-build gate and the update
// offer read the build as a number.
#include "logic/DiagFilter.h"
#include "logic/DiagReport.h"
#include "logic/Rules.h"
#include "platform/foundation/AppInfo.h"
#include "service/AnnounceModel.h"
#include "tests/support/TestSupport.h"

#include <QTest>

class TestAppVersion : public QObject {
    Q_OBJECT
private slots:
    void shippedPairPassesEveryReader() {
        const QString shortVersion = AppInfo::shortVersion();
        const QString build = AppInfo::buildNumber();
        QVERIFY(!shortVersion.isEmpty());
        QVERIFY(!build.isEmpty());

        // Launch line: the raw pair, no warning.
        QCOMPARE(Version::launchLine(shortVersion, build),
                 QStringLiteral("說箋啟動：版本 ") + shortVersion + QStringLiteral("（建置 ") + build + QStringLiteral("）"));
        // The label the windows show, and the version the build implies: the same.
        const Version::Label label = Version::label(shortVersion, build);
        QCOMPARE(label.label, QStringLiteral("v") + shortVersion);
        QVERIFY(!label.mismatch);
        QCOMPARE(Version::fromBuild(build), std::optional<QString>(label.label));

        // The report keeps both (a refused value would be "0").
        QCOMPARE(DiagReport::cleanVersion(shortVersion), shortVersion);
        QCOMPARE(DiagReport::cleanBuild(build), build);
        // The timing lines in the report keep the program's version.
        const std::optional<QString> net =
            DiagFilter::netLine(QStringLiteral(R"({"kind":"t","http":200,"app":"%1"})").arg(shortVersion));
        QVERIFY(net);
        QVERIFY2(net->endsWith(QStringLiteral(" app=") + shortVersion), qPrintable(*net));

        // The minimum-build gate and the feed's update offer compare the build as a number.
        const std::optional<double> n = AnnounceModel::parseBuild(build);
        QVERIFY(n.has_value());
        QCOMPARE(*n, build.toDouble());
    }

    void launchLineFlagsADisagreeingPair_data() {
        QTest::addColumn<QString>("shortVersion");
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("line");
        QTest::newRow("agree") << "1.42" << "42" << "說箋啟動：版本 1.42（建置 42）";
        QTest::newRow("disagree") << "1.0" << "10.0" << "說箋啟動：版本 1.0（建置 10.0）；注意：顯示版本與建置號對不上";
        QTest::newRow("missing") << "" << "" << "說箋啟動：版本 ?（建置 ?）";
        QTest::newRow("no build") << "1.5" << "" << "說箋啟動：版本 1.5（建置 ?）";
    }
    void launchLineFlagsADisagreeingPair() {
        QFETCH(QString, shortVersion);
        QFETCH(QString, build);
        QFETCH(QString, line);
        QCOMPARE(Version::launchLine(shortVersion, build), line);
    }
};

SHUOJIAN_TEST_MAIN(TestAppVersion)
#include "test_app_version.moc"
