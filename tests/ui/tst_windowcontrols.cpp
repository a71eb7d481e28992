/*
 * Checks the main window and the about window against fixed names, texts, positions and sizes,
 * then tries the menu, the timers, the scaled pictures and the modal dialog. Qt Test calls init()
 * before each data row and cleanup() after it, so a row starts with a new cycle and new windows.
 * Rows name a window as "main" or "about"; window() turns that into the widget, and its controls
 * are then looked up by object name. Whether text fits is measured in the label's own font, so
 * those results depend on the fonts installed.
 */
#include "AboutWindow.h"
#include "MainWindow.h"

#include "UpdateCycle.h"

#include <QAction>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace brimora::ui;

namespace {

// Serves both as the expected text of Label4 and as the text measured for wrapping, so the two
// checks stay in step.
const QString Description = QStringLiteral("Programm zur automatischen Überprüfung und Aktualisierung von IP-Adressen");

// The room the text takes in the label's font, wrapped at the label's width when the label wraps.
QSize needed(const QLabel *label, const QString &text) {
    // The width passed in matters only for wrapping. The height of 1000 is just room:
    // boundingRect() returns what the text takes, not the rectangle it was given.
    const int flags = label->wordWrap() ? int(Qt::TextWordWrap) : 0;
    return QFontMetrics(label->font()).boundingRect(QRect(0, 0, label->width(), 1000), flags, text).size();
}

// A text exactly as large as the label still fits.
bool fitsInBox(const QLabel *label, const QString &text) {
    const QSize room = needed(label, text);
    return room.width() <= label->width() && room.height() <= label->height();
}

// The available geometry leaves out panels and docks, and is in global coordinates like the
// frameGeometry() it is compared with.
QPoint screenCentre() {
    return QGuiApplication::primaryScreen()->availableGeometry().center();
}

} // namespace

class TestWindowControls : public QObject {
    Q_OBJECT

private:
    // Declared in order of dependence: the main window is built on the cycle, and the about window
    // on the main window.
    std::unique_ptr<brimora::UpdateCycle> m_cycle;
    std::unique_ptr<MainWindow> m_main;
    std::unique_ptr<AboutWindow> m_about;

    // Anything other than "main" gives the about window. The pointer stays owned by the fixture
    // and is good only until cleanup().
    QWidget *window(const QString &which) const {
        return which == QLatin1String("main") ? static_cast<QWidget *>(m_main.get()) : m_about.get();
    }

private Q_SLOTS:
    void init() {
        m_cycle = std::make_unique<brimora::UpdateCycle>();
        m_main = std::make_unique<MainWindow>(*m_cycle);
        // As the program makes it: a dialog of the main window.
        m_about = std::make_unique<AboutWindow>(m_main.get());
    }
    // Child before parent: a QObject deletes its children, so resetting the main window first
    // would leave m_about holding a deleted dialog to delete again. The cycle goes last because
    // the main window was built with a reference to it.
    void cleanup() {
        m_about.reset();
        m_main.reset();
        m_cycle.reset();
    }

    // The string given to newRow() only labels the row in the output; the "name" column is the
    // object name to search for. Values must follow the order of the columns, and their types must
    // match the QFETCH lines in controls().
    void controls_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QRect>("geometry"); // an empty size: the toolkit's default size for the control
        QTest::addColumn<int>("pixelSize");  // 0: the font is left to the style
        QTest::addColumn<bool>("bold");
        QTest::addColumn<int>("alignment"); // 0: not checked

        const int centred = int(Qt::AlignCenter);
        QTest::newRow("Menue") << "main"
                               << "Menue"
                               << "QMenuBar" << QString() << QRect(0, 0, 232, 24) << 0 << false << 0;
        QTest::newRow("Logo") << "main"
                              << "Logo"
                              << "QLabel" << QString() << QRect(0, 24, 233, 81) << 0 << false << centred;
        QTest::newRow("IPL") << "main"
                             << "IPL"
                             << "QLabel"
                             << "Ihre aktuelle IP lautet:" << QRect(0, 111, 233, 34) << 14 << true << centred;
        // The label starts four pixels left of the window, and -4 + 237 = 233 puts its right edge
        // level with that of IPL.
        QTest::newRow("IPAdresseL") << "main"
                                    << "IPAdresseL"
                                    << "QLabel" << QString() << QRect(-4, 143, 237, 34) << 14 << true << centred;
        QTest::newRow("InfoL") << "main"
                               << "InfoL"
                               << "QLabel" << QString() << QRect(-5, 183, 237, 34) << 14 << true << centred;

        // With a size of 0 x 0 only the position is fixed; the size is compared with the button's
        // own sizeHint().
        QTest::newRow("Button1") << "about"
                                 << "Button1"
                                 << "QPushButton"
                                 << "OK" << QRect(112, 184, 0, 0) << 0 << false << 0;
        // This label wraps, so controls() leaves out the fit check for it;
        // descriptionWrapsInsideItsBox() measures it instead.
        QTest::newRow("Label4") << "about"
                                << "Label4"
                                << "QLabel" << Description << QRect(16, 120, 273, 49) << 14 << false << 0;
        QTest::newRow("Label1") << "about"
                                << "Label1"
                                << "QLabel"
                                << "Brimora Client" << QRect(88, 24, 193, 17) << 14 << true << 0;
        QTest::newRow("Image1") << "about"
                                << "Image1"
                                << "QLabel" << QString() << QRect(16, 24, 64, 64) << 0 << false << 0;
        QTest::newRow("Label2") << "about"
                                << "Label2"
                                << "QLabel"
                                << "Version 2.0" << QRect(88, 56, 193, 17) << 14 << true << 0;
        QTest::newRow("Label3") << "about"
                                << "Label3"
                                << "QLabel"
                                << "© 2026 Brimora-Client-Team" << QRect(16, 96, 305, 17) << 14 << false << 0;
    }
    void controls() {
        QFETCH(QString, window);
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(QRect, geometry);
        QFETCH(int, pixelSize);
        QFETCH(bool, bold);
        QFETCH(int, alignment);

        // The fetched string hides the member function of the same name, hence this->.
        QWidget *owner = this->window(window);
        // findChild() gives null for an unknown name. QVERIFY then returns from the function, so
        // the lines below never use a null pointer.
        auto *control = owner->findChild<QWidget *>(name);
        QVERIFY(control);
        // Also true for a class derived from the expected one.
        QVERIFY(control->inherits(kind.toLatin1().constData()));
        // The windows are not shown in this test, so isVisible() would be false for each control.
        // isVisibleTo() asks whether the control would appear once its window does.
        QVERIFY(control->isVisibleTo(owner));
        QCOMPARE(control->pos(), geometry.topLeft());
        QCOMPARE(control->size(), geometry.isEmpty() ? control->sizeHint() : geometry.size());

        // The menu bar matches neither branch, so for it only the class, visibility and geometry
        // are checked.
        if (auto *label = qobject_cast<QLabel *>(control)) {
            QCOMPARE(label->text(), text);
            if (alignment)
                QCOMPARE(int(label->alignment()), alignment);
            if (!text.isEmpty() && !label->wordWrap())
                QVERIFY2(fitsInBox(label, text), "the text does not fit its box");
        } else if (auto *button = qobject_cast<QPushButton *>(control)) {
            QCOMPARE(button->text(), text);
            QVERIFY(button->isDefault());
        }
        // A row with pixel size 0 skips the bold check too. A font set in points reports a pixel
        // size of -1 and would fail here.
        if (pixelSize) {
            QCOMPARE(control->font().pixelSize(), pixelSize);
            QCOMPARE(control->font().bold(), bold);
        }
    }

    void windows_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QSize>("size");
        QTest::newRow("main") << "main" << QSize(232, 223);
        QTest::newRow("about") << "about" << QSize(339, 224);
    }
    void windows() {
        QFETCH(QString, window);
        QFETCH(QSize, size);
        QWidget *shown = this->window(window);
        QCOMPARE(shown->windowTitle(), QStringLiteral("Brimora-Client"));
        QCOMPARE(shown->size(), size);
        // Minimum and maximum both equal to the size mean that the user cannot resize the window.
        QCOMPARE(shown->minimumSize(), size);
        QCOMPARE(shown->maximumSize(), size);
        const Qt::WindowFlags flags = shown->windowFlags();
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(!shown->windowIcon().isNull());
        // Building a window must not show it; that is left to the caller.
        QVERIFY(!shown->isVisible());
    }

    void mainWindowIsWhiteWithBlackText() {
        QCOMPARE(m_main->palette().color(QPalette::Window), QColor(Qt::white));
        for (const char *name : {"IPL", "IPAdresseL", "InfoL"}) {
            const auto *label = m_main->findChild<QLabel *>(QLatin1String(name));
            QVERIFY(label);
            QCOMPARE(label->palette().color(QPalette::WindowText), QColor(Qt::black));
        }
        // The palette is only a request that a style may paint over, so a real pixel is checked as
        // well. grab() renders the window even while it is hidden.
        const QImage picture = m_main->grab().toImage();
        // Counted from the picture's own size, which is in device pixels. At a scale of 1 this is
        // (230, 221), below InfoL, which ends at 183 + 34 = 217.
        QCOMPARE(picture.pixelColor(picture.width() - 2, picture.height() - 2), QColor(Qt::white));
    }

    void menu() {
        const auto *bar = m_main->findChild<QMenuBar *>(QStringLiteral("Menue"));
        QVERIFY(bar);
        // A native bar would move out of the window on some desktops and leave its 24 pixels
        // empty.
        QVERIFY(!bar->isNativeMenuBar());
        const QList<QAction *> top = bar->actions();
        // Stops the test on a wrong count, before the indexes below could run past the list.
        QCOMPARE(top.size(), 3);
        // Each with its mnemonic, chosen so that none clashes.
        QCOMPARE(top[0]->text(), QStringLiteral("&Datei"));
        QCOMPARE(top[0]->menu(), m_main->findChild<QMenu *>(QStringLiteral("DateiMenue")));
        // Compares pointers, so the entry at this place must be the very object with this name. A
        // failed lookup gives null and does not match.
        QCOMPARE(top[1], m_main->findChild<QAction *>(QStringLiteral("EinstellungenMenue")));
        QCOMPARE(top[1]->text(), QStringLiteral("&Einstellungen"));
        QCOMPARE(top[2], m_main->findChild<QAction *>(QStringLiteral("InfoMenue")));
        QCOMPARE(top[2]->text(), QStringLiteral("&Info"));
        // Acting on a click means no sub-menu to open first.
        QVERIFY(!top[1]->menu());
        QVERIFY(!top[2]->menu());

        const QList<QAction *> file = top[0]->menu()->actions();
        // A separator is an action too, so adding one would change this count and the indexes
        // below.
        QCOMPARE(file.size(), 4);
        QCOMPARE(file[0], m_main->findChild<QAction *>(QStringLiteral("UpdateErzwingenMenue")));
        QCOMPARE(file[0]->text(), QStringLiteral("&Update erzwingen"));
        QCOMPARE(file[0]->shortcut(), QKeySequence(Qt::Key_F5));
        // "Verlauf" stands above "Beenden".
        QCOMPARE(file[1], m_main->findChild<QAction *>(QStringLiteral("VerlaufMenue")));
        QCOMPARE(file[1]->text(), QStringLiteral("&Verlauf"));
        QCOMPARE(file[1]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_H));
        // A switch: checked while the client starts at login.
        QCOMPARE(file[2], m_main->findChild<QAction *>(QStringLiteral("AutostartMenue")));
        QCOMPARE(file[2]->text(), QStringLiteral("Beim &Anmelden starten"));
        QVERIFY(file[2]->isCheckable());
        QCOMPARE(file[3], m_main->findChild<QAction *>(QStringLiteral("BeendenMenue")));
        QCOMPARE(file[3]->text(), QStringLiteral("&Beenden"));
        QCOMPARE(file[3]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    }

    // No event loop has run and no window has been shown at this point, so both timers must have
    // been started by the constructors.
    void timersRunFromCreation() {
        const auto *minimise = m_main->findChild<QTimer *>(QStringLiteral("Minimierungstimer"));
        QVERIFY(minimise);
        QVERIFY(minimise->isActive());
        QCOMPARE(minimise->interval(), 200);
        const QTimer &update = m_cycle->updateTimer();
        QCOMPARE(update.objectName(), QStringLiteral("UpdateTimer"));
        QVERIFY(update.isActive());
        QCOMPARE(update.interval(), 6000);
    }

    void resultTextsFitTheirLabels_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        // Fifteen characters, the longest a dotted IPv4 address can be.
        QTest::newRow("widest IPv4 address") << "IPAdresseL"
                                             << "255.255.255.255";
        QTest::newRow("no connection") << "IPAdresseL"
                                       << "Keine Verbindung möglich!";
        QTest::newRow("no valid answer") << "IPAdresseL"
                                         << "Keine gültige Antwort!";
        QTest::newRow("success") << "InfoL"
                                 << "IP-Update erfolgreich";
        QTest::newRow("failure") << "InfoL"
                                 << "IP-Update fehlgeschlagen";
    }
    // The text is only measured in the label's font, never set on the label, so this says nothing
    // about when it appears.
    void resultTextsFitTheirLabels() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        const auto *label = m_main->findChild<QLabel *>(name);
        QVERIFY(label);
        QVERIFY(fitsInBox(label, text));
    }

    void picturesKeepTheirProportions_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("aspect"); // of the drawn picture
        // 250 / 88 is about 2.84, narrower than the 233 x 81 box at about 2.88, so the height
        // fills the box and the width comes to about 230.
        QTest::newRow("Logo") << "main"
                              << "Logo" << 250.0 / 88.0;
        QTest::newRow("Image1") << "about"
                                << "Image1" << 1.0;
    }
    void picturesKeepTheirProportions() {
        QFETCH(QString, window);
        QFETCH(QString, name);
        QFETCH(double, aspect);
        const auto *label = this->window(window)->findChild<QLabel *>(name);
        QVERIFY(label);
        // Divided by the device pixel ratio, so a dense picture counts at the size it is shown.
        // The empty check below also rules out a division by zero.
        const QSizeF shown = label->pixmap().deviceIndependentSize();
        QVERIFY(!shown.isEmpty());
        QVERIFY(shown.width() <= label->width() && shown.height() <= label->height());
        // Scaled to fit: one side fills the box, and the proportions hold to a pixel's rounding.
        QVERIFY(qRound(shown.width()) == label->width() || qRound(shown.height()) == label->height());
        // One pixel of rounding in the height shifts the ratio by about aspect / height. For the
        // logo at 230 x 81 the difference is about 0.001 and the limit about 0.055.
        QVERIFY(qAbs(shown.width() / shown.height() - aspect) < aspect / shown.height() + 0.02);
    }

    void descriptionWrapsInsideItsBox() {
        const auto *label = m_about->findChild<QLabel *>(QStringLiteral("Label4"));
        QVERIFY(label);
        QVERIFY(label->wordWrap());
        // Wrapped at the label's width, since word wrap has just been confirmed. More than one
        // line's height therefore means the text did break.
        const QSize room = needed(label, Description);
        const QFontMetrics metrics(label->font());
        QVERIFY2(room.height() > metrics.height(), "the description should need more than one line");
        QVERIFY2(room.width() <= label->width(), "the description runs past the box's right edge");
        // With a wide font the last line's descenders may touch the bottom edge; its letters stay inside.
        QVERIFY2(room.height() - metrics.descent() <= label->height(), "the description runs out of its box");
    }

    void aboutOpensModallyAndCloses_data() {
        QTest::addColumn<bool>("withButton");
        QTest::newRow("OK") << true;
        QTest::newRow("title-bar close") << false;
    }
    void aboutOpensModallyAndCloses() {
        QFETCH(bool, withButton);
        m_main->show();
        // Opened more than once, it comes back the same, centred, and each time it ends once.
        for (int run = 0; run < 2; ++run) {
            // A new spy for each run, so the count starts at zero and a second signal from one
            // closing would show.
            QSignalSpy finished(m_about.get(), &QDialog::finished);
            // Must return while the dialog is open, or the checks below would never see it
            // visible.
            m_about->showModal();
            QVERIFY(m_about->isVisible());
            // Over the main window, which it blocks; nothing waits for it.
            QCOMPARE(m_about->windowModality(), Qt::WindowModal);
            QCOMPARE(QApplication::activeModalWidget(), m_about.get());
            // Two pixels of slack cover the rounding of a centre, up to one in each direction.
            QVERIFY((m_about->frameGeometry().center() - screenCentre()).manhattanLength() <= 2);
            QCOMPARE(finished.size(), 0);

            if (withButton)
                m_about->findChild<QPushButton *>(QStringLiteral("Button1"))->click();
            else
                m_about->close();
            // Closing may only hide the dialog: m_about still owns it, and the next run opens the
            // same object.
            QVERIFY(!m_about->isVisible());
            QCOMPARE(finished.size(), 1);
            // The title-bar way goes through close(), which QDialog treats as a rejection; the
            // button must accept.
            QCOMPARE(finished.first().first().toInt(), int(withButton ? QDialog::Accepted : QDialog::Rejected));
            // With no modal widget left, the main window takes input again.
            QCOMPARE(QApplication::activeModalWidget(), nullptr);
        }
    }
};

// Creates the QApplication the widgets need and runs the private slots. The moc file is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestWindowControls)
#include "tst_windowcontrols.moc"
