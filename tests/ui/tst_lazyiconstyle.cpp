// Building the windows reads no picture through Qt's image plugins: the only picture that would (the menu
// bar's overflow icon) is read when first painted, and then shows exactly the style's own icon.
#include "Application.h"
#include "Startup.h"

#include <QFile>
#include <QIcon>
#include <QImage>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>

#include <memory>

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
        const BrimoraWindows windows = createBrimoraWindows();
        QVERIFY(windows.Programm);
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
};

int main(int argc, char *argv[]) {
    Application app(argc, argv);
    TestLazyIconStyle test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_lazyiconstyle.moc"
