// The windows as keyboard users and screen readers meet them.

#include "Application.h"
#include "tst_setup_fixture.h"

#include "AboutWindow.h"
#include "DarkPalette.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Every widget below the window, with the name and role screen readers are given for it.
struct Exposed {
    QString objectName;
    QString name;
    QAccessible::Role role;
};
QList<Exposed> exposedChildren(QWidget *window) {
    QList<Exposed> found;
    for (QWidget *child : window->findChildren<QWidget *>()) {
        if (child->objectName().isEmpty() || child->objectName().startsWith(u"qt_"_s))
            continue;
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(child);
        if (face)
            found.append({child->objectName(), face->text(QAccessible::Name), face->role()});
    }
    return found;
}

// WCAG's relative luminance and contrast ratio.
double luminance(QColor colour) {
    const auto linear = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}
double contrast(QColor a, QColor b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of a widget's text as drawn in its window: the most common colour inside its frame is the
// ground (colours a gradient apart count as one), the pixel that stands out from it most is the text's.
double renderedContrast(QWidget *widget) {
    QWidget *window = widget->window();
    const QRect area(widget->mapTo(window, QPoint(0, 0)), widget->size());
    const QImage drawn = window->grab(area.adjusted(2, 2, -2, -2)).toImage().convertToFormat(QImage::Format_RGB32);
    const auto bucket = [](QRgb pixel) {
        return pixel & 0xf0f0f0;
    };
    QHash<QRgb, int> counts;
    QHash<QRgb, QRgb> example;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            ++counts[bucket(drawn.pixel(x, y))];
            example.insert(bucket(drawn.pixel(x, y)), drawn.pixel(x, y));
        }
    }
    QRgb ground = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            ground = example.value(it.key());
        }
    }
    double best = 1.0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x)
            best = std::max(best, contrast(QColor(ground), QColor(drawn.pixel(x, y))));
    }
    return best;
}

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT

private slots:
    // The first focus lies on the first control of the tab order that takes input.
    void firstFocus_data() {
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QString>("focused");
        QTest::newRow("first run") << false << u"BenutzernameE"_s;
        QTest::newRow("saved setup, locked") << true << u"Gesperrt"_s;
    }
    void firstFocus() {
        QFETCH(bool, saved);
        QFETCH(QString, focused);
        SetupFixture f;
        QVERIFY(f.ready());
        if (saved) {
            QVERIFY(f.startWithSavedSetup());
            f.setup->showNonModal();
        } else {
            QVERIFY(f.startFirstRun());
        }
        QVERIFY(QTest::qWaitForWindowActive(f.setup));
        QTRY_COMPARE(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(), focused);
        f.setup->close();
    }

    // Return does what the field or button it is pressed on is for.
    void returnKey_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("step"); // the request that follows
        QTest::newRow("user name: login") << u"BenutzernameE"_s << u"/userhosts.php"_s;
        QTest::newRow("password: login") << u"PasswortE"_s << u"/userhosts.php"_s;
        QTest::newRow("focused Login") << u"LoginB"_s << u"/userhosts.php"_s;
        QTest::newRow("interval: save") << u"Updateintervall"_s << u"/update.php"_s;
        QTest::newRow("host list: save") << u"Hostauswahl"_s << u"/update.php"_s;
        QTest::newRow("focused Speichern") << u"Speichern"_s << u"/update.php"_s;
    }
    void returnKey() {
        QFETCH(QString, control);
        QFETCH(QString, step);
        SetupFixture f;
        QVERIFY(f.ready());
        QVERIFY(f.startFirstRun());
        QVERIFY(QTest::qWaitForWindowActive(f.setup));
        QTest::keyClicks(f.control<QLineEdit>("BenutzernameE"), "anna");
        QTest::keyClicks(f.control<QLineEdit>("PasswortE"), ServiceFolder::Password);
        if (step == u"/update.php") {
            QVERIFY(f.login("Hosts<br>-----<br>alpha.example"));
            auto *hosts = f.control<QComboBox>("Hostauswahl");
            hosts->setCurrentIndex(0);
            f.service.clearRequests();
        }
        auto *target = f.setup->findChild<QWidget *>(control);
        QVERIFY(target);
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Return);
        QTRY_VERIFY(!f.requestPaths().isEmpty());
        QCOMPARE(f.requestPaths().first(), step);
        QTRY_VERIFY(!f.cycle->isBusy());
        if (f.setup->isVisible())
            f.setup->close();
    }

    // The padlocks take the focus where they stand, before the user name, and Space or Return turns them.
    void padlocksByKeyboard_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Space") << int(Qt::Key_Space);
        QTest::newRow("Return") << int(Qt::Key_Return);
    }
    void padlocksByKeyboard() {
        QFETCH(int, key);
        SetupFixture f;
        QVERIFY(f.ready());
        QVERIFY(f.startWithSavedSetup());
        f.setup->showNonModal();
        QVERIFY(QTest::qWaitForWindowActive(f.setup));
        auto *closed = f.control<QToolButton>("Gesperrt");
        auto *open = f.control<QToolButton>("Entsperrt");
        QTRY_COMPARE(QApplication::focusWidget(), closed);
        QCOMPARE(closed->toolTip(), u"Einstellungen entsperren"_s);

        QTest::keyClick(closed, Qt::Key(key));
        QTRY_VERIFY(open->isVisible());
        QVERIFY(f.control<QLineEdit>("BenutzernameE")->isEnabled());
        open->setFocus();
        QCOMPARE(open->toolTip(), u"Einstellungen sperren"_s);
        QTest::keyClick(open, Qt::Key(key));
        QTRY_VERIFY(closed->isVisible());
        QVERIFY(!f.control<QLineEdit>("BenutzernameE")->isEnabled());

        // Tab goes on from the padlock to the first field that takes input.
        closed->setFocus();
        QTest::keyClick(closed, Qt::Key_Tab);
        QVERIFY(QApplication::focusWidget() != closed);
        f.setup->close();
    }

    // Each control and picture has a German name for screen readers; fields are named by their labels,
    // the host list by "Hostname", not by its value. Windows are a frame and dialogs with their titles.
    void namesAndRoles() {
        SetupFixture f;
        QVERIFY(f.ready());
        QVERIFY(f.startFirstRun());
        const QMap<QString, QString> expected{
            {u"BenutzernameE"_s, u"Benutzername"_s},
            {u"PasswortE"_s, u"Passwort"_s},
            {u"Hostauswahl"_s, u"Hostname"_s},
            {u"Updateintervall"_s, u"Updateintervall in Minuten"_s},
            {u"Gesperrt"_s, u"Einstellungen entsperren"_s},
            {u"Entsperrt"_s, u"Einstellungen sperren"_s},
            {u"Logo"_s, u"Brimora-Client"_s},
            {u"Image1"_s, u"Brimora-Client"_s},
            {u"LoginB"_s, u"Login"_s},
            {u"Speichern"_s, u"Speichern"_s},
            {u"IPAdresseL"_s, u"IP-Adresse"_s},
            {u"InfoL"_s, u"Ergebnis"_s},
        };
        for (QWidget *window : std::initializer_list<QWidget *>{f.main, f.setup, &f.windows.about->window()}) {
            for (const Exposed &child : exposedChildren(window)) {
                if (child.role == QAccessible::Client || child.role == QAccessible::MenuBar ||
                    child.role == QAccessible::PopupMenu)
                    continue; // containers
                QVERIFY2(!child.name.isEmpty(), qPrintable(child.objectName));
                if (expected.contains(child.objectName))
                    QCOMPARE(child.name, expected.value(child.objectName));
            }
        }
        QAccessibleInterface *main = QAccessible::queryAccessibleInterface(f.main);
        QCOMPARE(main->role(), QAccessible::Window);
        QCOMPARE(main->text(QAccessible::Name), u"Brimora-Client"_s);
        // Minimised after the start, as it mostly is, it keeps its name in a screen reader's list of windows.
        f.main->showMinimized();
        QCOMPARE(main->text(QAccessible::Name), u"Brimora-Client"_s);
        f.main->showNormal();
        QAccessibleInterface *setup = QAccessible::queryAccessibleInterface(f.setup);
        QCOMPARE(setup->role(), QAccessible::Dialog);
        QCOMPARE(setup->text(QAccessible::Name), u"Brimora-Client-Setup"_s);
        QCOMPARE(QAccessible::queryAccessibleInterface(&f.windows.about->window())->role(), QAccessible::Dialog);

        // The address and the result are tied to their caption and say what they are.
        auto *address = f.main->findChild<QLabel *>(u"IPAdresseL"_s);
        QAccessibleInterface *addressFace = QAccessible::queryAccessibleInterface(address);
        QCOMPARE(addressFace->text(QAccessible::Description), u"Ihre aktuelle IP-Adresse"_s);
        bool labelled = false;
        for (const auto &[other, relation] : addressFace->relations(QAccessible::Label))
            labelled = labelled || other->text(QAccessible::Name) == u"Ihre aktuelle IP lautet:"_s;
        QVERIFY(labelled);
        f.setup->close();
    }

    // Controls that show a value keep their own name beside it: a screen reader says what the control is,
    // then what it shows; a picked host does not become the list's name, an empty address is not read as
    // its caption.
    void nameBesideValue_data() {
        QTest::addColumn<bool>("saved"); // started on a saved setup: an address and a result shown
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::newRow("host list, none picked") << false << u"Hostauswahl"_s << u"Hostname"_s << QString();
        QTest::newRow("host list, host picked") << false << u"Hostauswahl"_s << u"Hostname"_s << u"beta.example"_s;
        QTest::newRow("no address yet") << false << u"IPAdresseL"_s << u"IP-Adresse"_s << QString();
        QTest::newRow("address") << true << u"IPAdresseL"_s << u"IP-Adresse"_s
                                 << QString::fromLatin1(ServiceFolder::Address);
        QTest::newRow("no result yet") << false << u"InfoL"_s << u"Ergebnis"_s << QString();
        QTest::newRow("result") << true << u"InfoL"_s << u"Ergebnis"_s << u"IP-Update erfolgreich"_s;
    }
    void nameBesideValue() {
        QFETCH(bool, saved);
        QFETCH(QString, control);
        QFETCH(QString, name);
        QFETCH(QString, value);
        SetupFixture f;
        QVERIFY(f.ready());
        if (saved)
            QVERIFY(f.startWithSavedSetup());
        else
            QVERIFY(f.startFirstRun());
        if (control == u"Hostauswahl") {
            QTest::keyClicks(f.control<QLineEdit>("BenutzernameE"), "anna");
            QTest::keyClicks(f.control<QLineEdit>("PasswortE"), ServiceFolder::Password);
            QVERIFY(f.login("Hosts<br>-----<br>alpha.example<br>beta.example"));
            if (!value.isEmpty()) {
                auto *hosts = f.control<QComboBox>("Hostauswahl");
                hosts->setFocus();
                QTest::keyClick(hosts, Qt::Key_End); // the user's pick: the last host
                QCOMPARE(hosts->currentText(), value);
            }
        }
        QWidget *target = f.setup->findChild<QWidget *>(control);
        if (!target)
            target = f.main->findChild<QWidget *>(control);
        QVERIFY(target);

        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(target);
        QCOMPARE(face->text(QAccessible::Name), name);
        QCOMPARE(face->text(QAccessible::Value), value);
        // Labels carry their text as text too, which is how AT-SPI passes it on.
        if (qobject_cast<QLabel *>(target)) {
            QAccessibleTextInterface *text = face->textInterface();
            QVERIFY(text);
            QCOMPARE(text->text(0, text->characterCount()), value);
        }
        if (f.setup->isVisible())
            f.setup->close();
    }

    // The host list offers a screen reader what Qt's own combo box does: the list as its child, the
    // actions that open and close it, its role and whether it is open.
    void hostListOpensLikeAnyList() {
        SetupFixture f;
        QVERIFY(f.ready());
        QVERIFY(f.startFirstRun());
        QTest::keyClicks(f.control<QLineEdit>("BenutzernameE"), "anna");
        QTest::keyClicks(f.control<QLineEdit>("PasswortE"), ServiceFolder::Password);
        QVERIFY(f.login("Hosts<br>-----<br>alpha.example<br>beta.example"));
        auto *hosts = f.control<QComboBox>("Hostauswahl");
        hosts->setCurrentIndex(0);
        QComboBox plain; // a combo box of no name gets Qt's own interface
        plain.addItems({u"alpha.example"_s, u"beta.example"_s});
        QAccessibleInterface *ours = QAccessible::queryAccessibleInterface(hosts);
        QAccessibleInterface *qts = QAccessible::queryAccessibleInterface(&plain);

        QCOMPARE(ours->role(), qts->role());
        QCOMPARE(ours->childCount(), qts->childCount());
        QCOMPARE(ours->child(0)->object(), hosts->view());
        QCOMPARE(ours->indexOfChild(ours->child(0)), 0);
        QCOMPARE(ours->state().expandable, qts->state().expandable);
        QVERIFY(ours->actionInterface());
        QCOMPARE(ours->actionInterface()->actionNames(), qts->actionInterface()->actionNames());
        QCOMPARE(ours->text(QAccessible::Accelerator), qts->text(QAccessible::Accelerator));

        const QString open = QAccessibleActionInterface::showMenuAction();
        ours->actionInterface()->doAction(open);
        QTRY_VERIFY(hosts->view()->isVisible());
        QVERIFY(ours->state().expanded);
        ours->actionInterface()->doAction(open);
        QTRY_VERIFY(!hosts->view()->isVisible());
        QVERIFY(!ours->state().expanded);
        QCOMPARE(hosts->currentIndex(), 0);
        f.setup->close();
    }

    // Every label, button and menu text reaches 4.5:1 against its ground (WCAG AA), in a light and in a
    // dark theme; the wordmark keeps its ground on a dark window.
    void contrast_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void contrast() {
        QFETCH(bool, dark);
        const QPalette before = QApplication::palette();
        const auto restore = qScopeGuard([&before] { QApplication::setPalette(before); });
        QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
        SetupFixture f;
        QVERIFY(f.ready());
        QVERIFY(f.startWithSavedSetup());
        f.minimiseTimer()->stop();
        f.main->showNormal();
        f.setup->showNonModal();
        f.setup->findChild<QToolButton *>(u"Gesperrt"_s)->click(); // both buttons and every label shown
        f.windows.about->window().show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.windows.about->window()));

        QList<QWidget *> texts;
        for (QWidget *window : std::initializer_list<QWidget *>{f.main, f.setup, &f.windows.about->window()}) {
            for (QWidget *child : window->findChildren<QWidget *>()) {
                const bool text = qobject_cast<QLabel *>(child) || qobject_cast<QPushButton *>(child) ||
                                  qobject_cast<QMenuBar *>(child);
                if (text && child->isVisible() && child->objectName() != u"Image1")
                    texts.append(child);
            }
        }
        QVERIFY(texts.size() >= 12);
        for (QWidget *text : std::as_const(texts)) {
            const double ratio = renderedContrast(text);
            QVERIFY2(ratio >= 4.5, qPrintable(text->objectName() + u": "_s + QString::number(ratio, 'f', 2)));
        }
        f.windows.about->window().close();
        f.setup->close();
    }

    // Wayland's app id, by which docks tie the window to the menu entry.
    void appId() { QCOMPARE(QGuiApplication::desktopFileName(), u"brimora-client"_s); }

    // The address can be selected and copied with the keyboard.
    void addressCanBeCopied() {
        SetupFixture f;
        QVERIFY(f.ready());
        QVERIFY(f.startWithSavedSetup());
        f.minimiseTimer()->stop();
        f.main->showNormal();
        f.main->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.main));
        auto *address = f.main->findChild<QLabel *>(u"IPAdresseL"_s);
        QCOMPARE(address->text(), QString::fromLatin1(ServiceFolder::Address));
        // The focus rests on the window (no text cursor in the address); Tab takes it to the address.
        QCOMPARE(QApplication::focusWidget(), f.main);
        QTest::keyClick(f.main, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), address);
        QTest::keyClick(address, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(address, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromLatin1(ServiceFolder::Address));
    }
};

int main(int argc, char *argv[]) {
    brimora::ui::Application app(argc, argv);
    TestAccessibility test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_accessibility.moc"
