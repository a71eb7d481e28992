// Building the windows reads no picture through Qt's image plugins: the only picture that would (the menu
// bar's overflow icon) is read when first painted, and then shows exactly the style's own icon, also
// after the application's style has changed in between.
#include "Application.h"
#include "LazyIconStyle.h"
#include "Startup.h"
#include "TestBuses.h"

#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QProxyStyle>
#include <QScopeGuard>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>

#include <memory>

using namespace brimora::app;
using namespace brimora::ui;

namespace {

// The image plugins mapped into this process so far.
QStringList imagePluginsLoaded() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("(no /proc/self/maps)")};
    QStringList plugins;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        if (line.contains("/imageformats/"))
            plugins.append(QString::fromLocal8Bit(line.mid(line.lastIndexOf(' ') + 1)));
    }
    plugins.removeDuplicates();
    return plugins;
}

} // namespace

class TestLazyIconStyle : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void windowsLoadNoImagePlugin() {
        const Client windows = createClient(brimora::testBuses());
        QVERIFY(windows.main);
        const QStringList plugins = imagePluginsLoaded();
        QVERIFY2(plugins.isEmpty(), qPrintable(plugins.join(u", ")));
    }

    void overflowIconIsTheStylesOwn() {
        const auto *style = qobject_cast<const QProxyStyle *>(QApplication::style());
        QVERIFY(style);
        const std::unique_ptr<QStyle> plain(QStyleFactory::create(style->baseStyle()->name()));
        QVERIFY(plain);
        const QIcon expected = plain->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton);
        const QIcon shown = QApplication::style()->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton);
        QVERIFY(!shown.isNull());
        QCOMPARE(shown.availableSizes(), expected.availableSizes());
        for (const int size : {8, 16, 32}) {
            const QImage picture = shown.pixmap(size).toImage();
            QVERIFY(!picture.isNull());
            QCOMPARE(picture, expected.pixmap(size).toImage());
        }
    }

    // Changing the application's style deletes the old one with its base style; an icon handed out
    // before and first drawn after that shows the icon of the style the application has then.
    void overflowIconOutlivesStyleChange_data() {
        QTest::addColumn<bool>("lazy"); // the new style is a LazyIconStyle again
        QTest::newRow("plain style") << false;
        QTest::newRow("another lazy icon style") << true;
    }
    void overflowIconOutlivesStyleChange() {
        QFETCH(bool, lazy);
        const auto *before = qobject_cast<const QProxyStyle *>(QApplication::style());
        QVERIFY(before);
        const QString firstName = before->baseStyle()->name();
        const auto restore = qScopeGuard([&] { QApplication::setStyle(new LazyIconStyle(firstName)); });
        const QIcon handedOut = QApplication::style()->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton);
        const QPointer<const QStyle> oldBase = before->baseStyle();

        const QString newName = QStringLiteral("Windows");
        QStyle *now = lazy ? static_cast<QStyle *>(new LazyIconStyle(newName)) : QStyleFactory::create(newName);
        QVERIFY(now);
        QApplication::setStyle(now);
        QVERIFY2(oldBase.isNull(), "the old style outlived the change");

        const std::unique_ptr<QStyle> plain(QStyleFactory::create(newName));
        const QIcon expected = plain->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton);
        QVERIFY(!handedOut.isNull());
        QCOMPARE(handedOut.availableSizes(), expected.availableSizes());
        for (const int size : {8, 16, 32}) {
            const QImage picture = handedOut.pixmap(size).toImage();
            QVERIFY(!picture.isNull());
            QCOMPARE(picture, expected.pixmap(size).toImage());
        }
    }
};

int main(int argc, char *argv[]) {
    Application app(argc, argv);
    TestLazyIconStyle test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_lazyiconstyle.moc"
