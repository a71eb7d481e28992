#include "Application.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace brimora::ui;

namespace {

// The entries of a menu as shown, without their shortcut column.
QStringList entriesOf(const QMenu &menu) {
    QStringList entries;
    for (const QAction *action : menu.actions()) {
        if (!action->isSeparator())
            entries << action->text().section(u'\t', 0, 0);
    }
    return entries;
}

// The context menu a right click opens on the widget, read while it is open and then closed.
QStringList contextMenuEntriesOf(QWidget &widget) {
    QStringList entries;
    bool seen = false;
    QTimer::singleShot(0, &widget, [&] {
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            entries = entriesOf(*menu);
            seen = true;
            menu->close();
        }
    });
    const QPoint inside = widget.rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, inside, widget.mapToGlobal(inside));
    QApplication::sendEvent(&widget, &event);
    if (!seen)
        qWarning("no context menu opened");
    return entries;
}

QString qtTranslationsFolder() {
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

} // namespace

// Qt's own texts, which the windows show beside the client's German ones: the context menus of the edit
// fields and of the interval's spin box.
class TestToolkitTexts : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void editFieldMenuIsGerman();
    void spinBoxMenuIsGerman();
    void missingTranslationLeavesEnglish();

private:
    static Application &app() { return *static_cast<Application *>(QApplication::instance()); }
};

void TestToolkitTexts::init() {
    if (!QFileInfo::exists(qtTranslationsFolder() + u"/qtbase_de.qm"_qs))
        QSKIP(qPrintable(u"Qt's German translation is not installed in "_qs + qtTranslationsFolder() +
                         u" (package qt6-translations-l10n)"_qs));
}

void TestToolkitTexts::cleanup() {
    // The next test finds the translation as the start left it.
    app().loadToolkitTranslation(qtTranslationsFolder());
}

// Loaded by the application object at start, whatever the locale (the tests run with none set).
void TestToolkitTexts::editFieldMenuIsGerman() {
    QLineEdit field(u"home.demo.example"_qs);
    field.selectAll();
    const std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    QCOMPARE(entriesOf(*menu), (QStringList{u"&Rückgängig"_qs, u"Wieder&herstellen"_qs, u"&Ausschneiden"_qs,
                                            u"&Kopieren"_qs, u"Einf&ügen"_qs, u"Löschen"_qs, u"Alles auswählen"_qs}));
    // The shortcuts' key names, too.
    QVERIFY2(menu->actions().at(0)->text().endsWith(u"\tStrg+Z"_qs), qPrintable(menu->actions().at(0)->text()));
}

void TestToolkitTexts::spinBoxMenuIsGerman() {
    QSpinBox interval;
    interval.setRange(1, 60);
    interval.setValue(5);
    interval.show();
    QVERIFY(QTest::qWaitForWindowExposed(&interval));
    QCOMPARE(
        contextMenuEntriesOf(interval),
        (QStringList{u"&Rückgängig"_qs, u"Wieder&herstellen"_qs, u"&Ausschneiden"_qs, u"&Kopieren"_qs, u"Einf&ügen"_qs,
                     u"Löschen"_qs, u"&Alles auswählen"_qs, u"&Inkrementieren"_qs, u"&Dekrementieren"_qs}));
}

void TestToolkitTexts::missingTranslationLeavesEnglish() {
    QTemporaryDir emptyFolder;
    QVERIFY(emptyFolder.isValid());
    QVERIFY(!app().loadToolkitTranslation(emptyFolder.path()));
    QVERIFY(!app().loadToolkitTranslation(emptyFolder.filePath(u"missing"_qs)));

    QLineEdit field(u"home.demo.example"_qs);
    const std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    QVERIFY2(entriesOf(*menu).contains(u"&Copy"_qs), qPrintable(entriesOf(*menu).join(u", "_qs)));
    // No failure report either.
    QCoreApplication::processEvents();
    for (QWidget *window : QApplication::topLevelWidgets())
        QVERIFY2(!qobject_cast<QMessageBox *>(window), qPrintable(window->windowTitle()));

    // Found again, the German texts are back.
    QVERIFY(app().loadToolkitTranslation(qtTranslationsFolder()));
    const std::unique_ptr<QMenu> german(field.createStandardContextMenu());
    QVERIFY2(entriesOf(*german).contains(u"&Kopieren"_qs), qPrintable(entriesOf(*german).join(u", "_qs)));
}

int main(int argc, char *argv[]) {
    Application app(argc, argv);
    TestToolkitTexts test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_toolkittexts.moc"
