/*
 * Checks the setup window's controls one by one as they stand after construction, then the window
 * itself, its Tab order and the layouts it moves through. Each test function, and each data row,
 * builds a fresh fixture with its own windows, so no state carries over. The layout rows spell out
 * a path of steps such as "show saved, unlock, login", which one test function replays through the
 * real buttons before comparing what each control shows. Controls are found by object name, so
 * those names are part of what is tested.
 */
#include "tst_setup_fixture.h"

#include <QLabel>
#include <QScreen>

// The controls whose state makes up a layout, in the order of the state lists below.
static const QStringList LayoutControls = {"BenutzernameE", "PasswortE", "LoginB",          "HostnameL",
                                           "Hostauswahl",   "UpdateL",   "Updateintervall", "MinutenL",
                                           "Speichern",     "Gesperrt",  "Entsperrt"};

// Qt Test pairs a slot with the one of the same name ending in _data and runs it once per row that
// one adds.
class TestSetupLayouts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void controlsAtCreation_data();
    void controlsAtCreation();
    void window();
    void tabOrder();
    void layouts_data();
    void layouts();
};

// Each row's name is the object name of the control it describes, since the test looks the control
// up by its data tag.
void TestSetupLayouts::controlsAtCreation_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("font"); // "bold": labels; "plain": buttons; empty: the style's
    QTest::addColumn<bool>("visible");

    QTest::newRow("Logo") << "QLabel" << QRect(16, 8, 401, 97) << ""
                          << "" << true;
    QTest::newRow("LoginB") << "QPushButton" << QRect(152, 193, 265, 33) << "Login"
                            << "plain" << true;
    QTest::newRow("BenutzernameE") << "QLineEdit" << QRect(152, 129, 265, 30) << ""
                                   << "" << true;
    QTest::newRow("BenutzerL") << "QLabel" << QRect(16, 131, 128, 25) << "Benutzername:"
                               << "bold" << true;
    QTest::newRow("PasswortL") << "QLabel" << QRect(16, 163, 128, 25) << "Passwort:"
                               << "bold" << true;
    QTest::newRow("PasswortE") << "QLineEdit" << QRect(152, 161, 265, 30) << ""
                               << "" << true;
    QTest::newRow("Hostauswahl") << "QComboBox" << QRect(152, 233, 265, 33) << ""
                                 << "" << false;
    QTest::newRow("Updateintervall") << "QSpinBox" << QRect(152, 273, 153, 30) << "1"
                                     << "" << false;
    QTest::newRow("Speichern") << "QPushButton" << QRect(152, 313, 265, 33) << "Speichern"
                               << "plain" << false;
    QTest::newRow("HostnameL") << "QLabel" << QRect(16, 235, 128, 25) << "Hostname:"
                               << "bold" << false;
    QTest::newRow("UpdateL") << "QLabel" << QRect(16, 275, 128, 25) << "Updateintervall:"
                             << "bold" << false;
    QTest::newRow("MinutenL") << "QLabel" << QRect(312, 275, 88, 25) << "Minuten"
                              << "bold" << false;
    // Both padlocks share one rectangle over the logo's lower left corner, so a layout may show
    // only one of them at a time.
    QTest::newRow("Gesperrt") << "QToolButton" << QRect(8, 64, 40, 40) << ""
                              << "" << false;
    QTest::newRow("Entsperrt") << "QToolButton" << QRect(8, 64, 40, 40) << ""
                               << "" << false;
}

void TestSetupLayouts::controlsAtCreation() {
    QFETCH(QString, kind);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(QString, font);
    QFETCH(bool, visible);

    SetupFixture f;

    QVERIFY(f.ready());
    const auto *control = f.control<QWidget>(QTest::currentDataTag());
    // inherits() goes by class name through the meta-object, so a subclass of the kind passes too.
    QVERIFY(control->inherits(kind.toLatin1()));
    QCOMPARE(control->geometry(), geometry);
    // Read as a property so that one line serves all kinds. A combo box has no "text" property,
    // which gives an empty string, while the spin box gives its number as text.
    QCOMPARE(control->property("text").toString(), text);
    // The window is not up here, so isVisible() would be false for every control; isHidden() tells
    // the control's own state.
    QCOMPARE(!control->isHidden(), visible);
    QVERIFY(control->isEnabled());
    if (!font.isEmpty()) {
        QCOMPARE(control->font().pixelSize(), 14);
        QCOMPARE(control->font().bold(), font == "bold");
    }
}

void TestSetupLayouts::window() {
    SetupFixture f;
    QVERIFY(f.ready());
    QCOMPARE(f.setup->windowTitle(), "Brimora-Client-Setup");
    // Equal minimum and maximum sizes keep the window from being resized, which the fixed control
    // positions rely on.
    QCOMPARE(f.setup->minimumSize(), QSize(428, 368));
    QCOMPARE(f.setup->maximumSize(), QSize(428, 368));
    const Qt::WindowFlags flags = f.setup->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));

    QCOMPARE(f.control<QLineEdit>("PasswortE")->echoMode(), QLineEdit::Password);
    const auto *hosts = f.control<QComboBox>("Hostauswahl");
    QVERIFY(!hosts->isEditable());
    QCOMPARE(hosts->count(), 0);
    QCOMPARE(hosts->currentIndex(), -1);
    const auto *interval = f.control<QSpinBox>("Updateintervall");
    QCOMPARE(interval->minimum(), 1);
    QCOMPARE(interval->maximum(), 60);
    QCOMPARE(interval->value(), 1);

    // The 250 × 88 logo fills the box's height, keeping its proportions.
    const QPixmap logo = f.control<QLabel>("Logo")->pixmap();
    // Device-independent sizes keep this true on scaled screens. The width comes to 97 * 250 / 88,
    // about 275.6, hence the tolerance of under one pixel for rounding.
    QCOMPARE(logo.deviceIndependentSize().height(), 97.0);
    QVERIFY(qAbs(logo.deviceIndependentSize().width() - 97.0 * 250 / 88) < 1.0);
    QVERIFY(!f.control<QToolButton>("Gesperrt")->icon().isNull());
    QVERIFY(!f.control<QToolButton>("Entsperrt")->icon().isNull());

    f.setup->showNonModal();
    QVERIFY(QTest::qWaitForWindowExposed(f.setup));
    // manhattanLength() adds both offsets: 6 across and 4 down still pass, 6 and 5 do not.
    const QPoint screenCentre = f.setup->screen()->availableGeometry().center();
    // The frame's width is known only once the window is up, hence a few pixels of play.
    QVERIFY((f.setup->frameGeometry().center() - screenCentre).manhattanLength() <= 10);
}

void TestSetupLayouts::tabOrder() {
    SetupFixture f;
    QVERIFY(f.ready());
    // "Login" comes last in the chain although it sits right below the password field.
    const QStringList focusable = {"BenutzernameE",   "PasswortE", "Hostauswahl",
                                   "Updateintervall", "Speichern", "LoginB"};
    QStringList chain;
    QWidget *widget = f.control<QWidget>("BenutzernameE");
    // The focus chain is a ring that also holds labels and other widgets, hidden ones included, so
    // the walk filters by name and ends when it is back at its start.
    do {
        if (focusable.contains(widget->objectName()))
            chain << widget->objectName();
        widget = widget->nextInFocusChain();
    } while (widget != f.control<QWidget>("BenutzernameE"));
    QCOMPARE(chain, focusable);

    // The hidden host row is skipped on the way from the password to "Login".
    f.setup->showNonModal();
    // Keyboard focus is only given in an active window; before that, focusWidget() would not
    // report the field.
    QVERIFY(QTest::qWaitForWindowActive(f.setup));
    f.control<QLineEdit>("PasswortE")->setFocus();
    QTest::keyClick(f.control<QLineEdit>("PasswortE"), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), f.control<QWidget>("LoginB"));
}

// A state is "shown" or "hidden", followed by "on" or "off" where being enabled counts too. A
// hidden control can still be "on".
void TestSetupLayouts::layouts_data() {
    QTest::addColumn<QString>("way");
    QTest::addColumn<QStringList>("states"); // one per LayoutControls; a label or padlock only shows or hides

    const QStringList firstRun = {"shown on",  "shown on", "shown on",  "hidden", "hidden on", "hidden",
                                  "hidden on", "hidden",   "hidden on", "hidden", "hidden"};
    // The account fields are off once the hosts are listed, but "Login" stays on, so a second
    // login is possible.
    const QStringList listed = {"shown off", "shown off", "shown on", "shown",  "shown on", "shown",
                                "shown on",  "shown",     "shown on", "hidden", "hidden"};
    // Interval and "Speichern" stay on while locked; the account, the login and the host choice do
    // not.
    const QStringList locked = {"shown off", "shown off", "shown off", "shown", "shown off", "shown",
                                "shown on",  "shown",     "shown on",  "shown", "hidden"};
    const QStringList unlocked = {"shown on",  "shown on", "shown on",  "hidden", "hidden on", "hidden",
                                  "hidden on", "hidden",   "hidden on", "hidden", "shown"};
    const QStringList unlockedListed = {"shown off", "shown off", "shown on", "shown",  "shown on", "shown",
                                        "shown on",  "shown",     "shown on", "hidden", "shown"};

    QTest::newRow("first run, no file") << "show" << firstRun;
    QTest::newRow("first run, file without Einstellungen") << "show unsaved" << firstRun;
    // This row writes "ja" in lower case, so the comparison with "Ja" has to be case-sensitive.
    QTest::newRow("first run, Einstellungen not Ja") << "show not Ja" << firstRun;
    QTest::newRow("listed") << "show, login" << listed;
    QTest::newRow("listed, second login") << "show, login, login" << listed;
    QTest::newRow("locked") << "show saved" << locked;
    QTest::newRow("unlocked") << "show saved, unlock" << unlocked;
    QTest::newRow("unlocked listed") << "show saved, unlock, login" << unlockedListed;
    // Locking must end in the same layout whether or not a login came in between.
    QTest::newRow("locked again from unlocked") << "show saved, unlock, lock" << locked;
    QTest::newRow("locked again from unlocked listed") << "show saved, unlock, login, lock" << locked;
}

void TestSetupLayouts::layouts() {
    QFETCH(QString, way);
    QFETCH(QStringList, states);

    SetupFixture f;

    QVERIFY(f.ready());
    // The file is written after the windows exist but before the first step shows the setup
    // window. A prefix is tested because the saved rows go on with further steps.
    if (way.startsWith("show saved"))
        QVERIFY(f.writeSavedSetup("alpha.example", 5));
    else if (way == "show unsaved")
        QVERIFY(f.writeSettings("Benutzername=anna\nHostname=alpha.example\n"));
    else if (way == "show not Ja")
        QVERIFY(f.writeSettings("Benutzername=anna\nHostname=alpha.example\nEinstellungen=ja\n"));

    for (const QString &step : way.split(", ")) {
        if (step.startsWith("show")) {
            f.setup->showNonModal();
        } else if (step == "login") {
            // setText() works on a disabled field too, which the second login needs, as the first
            // one turned the field off.
            f.control<QLineEdit>("PasswortE")->setText(ServiceFolder::Password);
            QVERIFY(f.login("Hosts<br>-----<br>beta.example<br>gamma.example"));
        } else {
            // The padlock to click is the one showing the present state: "unlock" clicks
            // "Gesperrt", "lock" clicks "Entsperrt".
            auto *padlock = f.control<QToolButton>(step == "unlock" ? "Gesperrt" : "Entsperrt");
            QVERIFY(!padlock->isHidden());
            QTest::mouseClick(padlock, Qt::LeftButton);
        }
    }
    QCOMPARE(f.boxes, QStringList());

    for (const char *always : {"Logo", "BenutzerL", "PasswortL"})
        QVERIFY(!f.control<QWidget>(always)->isHidden());
    // Names and states are matched by index, so every state list needs exactly one entry per name,
    // in the same order.
    for (int i = 0; i < LayoutControls.size(); ++i) {
        const QString name = LayoutControls.at(i);
        const QWidget *control = f.control<QWidget>(name.toLatin1());
        const QStringList expected = states.at(i).split(' ');
        QString actual = control->isHidden() ? "hidden" : "shown";
        // "hidden on" splits into two words, so the enabled state is appended and compared; plain
        // "shown" leaves it out.
        if (expected.size() > 1)
            actual += control->isEnabled() ? " on" : " off";
        QVERIFY2(actual == states.at(i), qPrintable(name + ": " + actual + ", expected " + states.at(i)));
    }
}

// Supplies main() with a QApplication. The moc include below is needed because the Q_OBJECT class
// is declared in a source file.
QTEST_MAIN(TestSetupLayouts)
#include "tst_setup_layouts.moc"

using namespace brimora::ui;
