/*
 * Lets exceptions escape from Qt event handlers and checks what the user is then shown, along with
 * the look and life of the error box itself. A receiver throws during event delivery, the
 * Application object turns the failure into a text, and ErrorBox passes that text to a recorder or
 * opens a box. init() installs a recorder that fills m_shown before each test; the tests that need
 * real boxes remove it first and search the top-level widgets. Reports arrive after the failing
 * event, so the checks for them wait while the event loop runs.
 */
#include "Application.h"
#include "ErrorBox.h"
#include "TestFiles.h"

#include "Failure.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <stdexcept>

using namespace brimora::ui;

namespace {

// Fails every event it is sent, the way a handler lets a failure out.
class FailingReceiver : public QObject {
public:
    // Must be set before the first QEvent::User arrives: an empty std::function would throw
    // std::bad_function_call in place of the failure under test.
    std::function<void()> fail;
    int received = 0;

protected:
    bool event(QEvent *event) override {
        // Other event types go to the base class, so Qt's own traffic to the object neither throws
        // nor counts.
        if (event->type() != QEvent::User)
            return QObject::event(event);
        // Counted before the throw, because nothing after fail() runs once it throws; the count
        // therefore proves delivery, not success.
        ++received;
        fail();
        return true;
    }
};

// Returns at once; the handler throws later, when the event loop delivers the event. The queue
// takes ownership and deletes the event, so it has to come from the heap.
void deliverFailure(FailingReceiver &receiver) {
    QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
}

// The error boxes on screen, oldest first.
QList<QMessageBox *> openBoxes() {
    QList<QMessageBox *> boxes;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        // The visibility check leaves out a box that is already dismissed but still waits for its
        // deletion.
        if (auto *box = qobject_cast<QMessageBox *>(window); box && box->isVisible())
            boxes << box;
    }
    return boxes;
}

QStringList textsOf(const QList<QMessageBox *> &boxes) {
    QStringList texts;
    for (const QMessageBox *box : boxes)
        texts << box->text();
    // Sorted so that comparisons don't depend on window order; expected lists must be in sorted
    // order too.
    texts.sort();
    return texts;
}

// Walks a list collected beforehand, so boxes that close during the loop don't disturb it.
void dismiss(const QList<QMessageBox *> &boxes) {
    for (QMessageBox *box : boxes)
        box->defaultButton()->click();
}

} // namespace

class TestFailureReport : public QObject {
    Q_OBJECT

private:
    QStringList m_shown;

private Q_SLOTS:
    void init() {
        m_shown.clear();
        ErrorBox::setTestRecorder([this](const QString &message) { m_shown << message; });
    }
    void cleanup() {
        ErrorBox::setTestRecorder({});
        // A box a failed test left open would stand in for the next test's.
        for (QMessageBox *box : openBoxes())
            box->close();
    }

    void fullStopRule_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("letter") << "Keine Verbindung"
                                << "Keine Verbindung.";
        QTest::newRow("digit") << "Fehler 404"
                               << "Fehler 404.";
        QTest::newRow("full stop") << "Fertig."
                                   << "Fertig.";
        QTest::newRow("exclamation mark, below the full stop") << "Achtung!"
                                                               << "Achtung!";
        QTest::newRow("comma, below") << "Liste,"
                                      << "Liste,";
        QTest::newRow("hyphen, just below") << "IP-"
                                            << "IP-";
        QTest::newRow("slash, just above") << "https://host/"
                                           << "https://host/.";
        QTest::newRow("question mark, above") << "Wirklich?"
                                              << "Wirklich?.";
        QTest::newRow("closing parenthesis, below") << "(Port 443)"
                                                    << "(Port 443)";
        QTest::newRow("closing quote, above") << "„Hostname“"
                                              << "„Hostname“.";
        QTest::newRow("umlaut") << "Zertifikat ungültig: Schlüssel"
                                << "Zertifikat ungültig: Schlüssel.";
        // Nothing is trimmed first: the blank (32) is itself the last character, whereas a trimmed
        // "Ende" would gain a full stop.
        QTest::newRow("trailing blank") << "Ende "
                                        << "Ende ";
        QTest::newRow("trailing line break") << "Ende\n"
                                             << "Ende\n";
        QTest::newRow("single full stop") << "."
                                          << ".";
    }
    void fullStopRule() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(Application::reportText(message), shown);
    }

    // One row for each kind of thrown value: a Failure with its own message, a standard exception
    // with its what() text, and an int, which carries no text and gets a fixed sentence. The full
    // stop rule applies here as well, so "disk full" is shown as "disk full.".
    void failureLeavingAHandlerIsReported_data() {
        QTest::addColumn<std::function<void()>>("fail");
        QTest::addColumn<QString>("shown");
        QTest::newRow("failure with message")
            << std::function<void()>([] { throw brimora::Failure(QStringLiteral("Der Server ist nicht erreichbar")); })
            << "Der Server ist nicht erreichbar.";
        QTest::newRow("standard exception")
            << std::function<void()>([] { throw std::runtime_error("disk full"); }) << "disk full.";
        QTest::newRow("anything else") << std::function<void()>([] { throw 42; })
                                       << "Es ist ein unbekannter Fehler aufgetreten.";
    }
    void failureLeavingAHandlerIsReported() {
        QFETCH(std::function<void()>, fail);
        QFETCH(QString, shown);
        FailingReceiver receiver;
        receiver.fail = fail;

        // sendEvent() delivers synchronously and doesn't take ownership, so one event on the stack
        // serves both deliveries. An exception not caught on the way would come out of that call
        // and fail the test.
        QEvent event(QEvent::User);
        QCoreApplication::sendEvent(&receiver, &event);
        // Shown after the event, never inside the handler that failed.
        QVERIFY(m_shown.isEmpty());
        QTRY_COMPARE(m_shown, QStringList{shown});

        // The program goes on: the next event is delivered and reported in its turn.
        QCoreApplication::sendEvent(&receiver, &event);
        QCOMPARE(receiver.received, 2);
        // Both reports have the same text and both are recorded: with no box open, a repeat is not
        // held back.
        QTRY_COMPARE(m_shown.size(), 2);
    }

    void errorBoxLooksAsItShould_data() {
        QTest::addColumn<bool>("withParent");
        QTest::newRow("over a window") << true;
        QTest::newRow("of its own") << false;
    }
    void errorBoxLooksAsItShould() {
        QFETCH(bool, withParent);
        ErrorBox::setTestRecorder({});
        QWidget window;
        window.show();
        int closed = 0;
        ErrorBox::open(withParent ? &window : nullptr, QStringLiteral("Es ist ein Fehler aufgetreten"),
                       [&] { ++closed; });
        // Open at once, and not yet dismissed.
        QCOMPARE(closed, 0);
        QTRY_COMPARE(openBoxes().size(), 1);
        // A QPointer turns null when the box is deleted, which the check after the dismissal
        // relies on; a plain pointer would dangle.
        const QPointer<QMessageBox> box = openBoxes().first();
        QCOMPARE(box->windowTitle(), QStringLiteral("Brimora-Client"));
        QCOMPARE(box->text(), QStringLiteral("Es ist ein Fehler aufgetreten"));
        QCOMPARE(box->icon(), QMessageBox::Critical);
        QCOMPARE(box->buttons().size(), 1);
        QCOMPARE(box->standardButton(box->buttons().first()), QMessageBox::Ok);
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::Ok));
        // Over a window, it blocks that window; of its own, the whole program (the main window may be
        // minimised then).
        QCOMPARE(box->parentWidget(), withParent ? &window : nullptr);
        QCOMPARE(box->windowModality(), withParent ? Qt::WindowModal : Qt::ApplicationModal);
        QCOMPARE(closed, 0);

        // The callback runs within click(), so its count can be checked at once. The deletion
        // follows later from the event loop, and the last check shows that it doesn't call back a
        // second time.
        box->defaultButton()->click();
        QCOMPARE(closed, 1);
        QVERIFY(openBoxes().isEmpty());
        // Gone once dismissed.
        QTRY_VERIFY(box.isNull());
        QCOMPARE(closed, 1);
    }

    void repeatedFailureOpensNoSecondBox() {
        ErrorBox::setTestRecorder({});
        FailingReceiver repeating;
        repeating.fail = [] {
            throw brimora::Failure(QStringLiteral("Keine Verbindung"));
        };
        FailingReceiver other;
        other.fail = [] {
            throw brimora::Failure(QStringLiteral("Anderer Fehler"));
        };

        deliverFailure(repeating);
        QTRY_COMPARE(textsOf(openBoxes()), QStringList{QStringLiteral("Keine Verbindung.")});
        // While the box is open, the same failure arrives again and again (each tick of an outage), and a
        // different one once.
        deliverFailure(repeating);
        deliverFailure(repeating);
        deliverFailure(other);
        // One first delivery plus two repeats make 3. Without this proof of arrival, a missing
        // second box would mean nothing.
        QTRY_COMPARE(repeating.received, 3);
        QTRY_COMPARE(other.received, 1);
        // The reports follow their events, so the queue is worked off before the boxes are
        // compared.
        QVERIFY(queuedWorkDone());
        QCOMPARE(textsOf(openBoxes()), (QStringList{QStringLiteral("Anderer Fehler."), QStringLiteral("Keine Verbindung.")}));

        // Once the box is gone, the same failure is worth a box again.
        dismiss(openBoxes());
        QVERIFY(openBoxes().isEmpty());
        // Shows that repeats are held back by the open box, not by a lasting memory of texts
        // already shown.
        deliverFailure(repeating);
        QTRY_COMPARE(textsOf(openBoxes()), QStringList{QStringLiteral("Keine Verbindung.")});
        dismiss(openBoxes());
    }
};

int main(int argc, char *argv[]) {
    // Has to be this class rather than a plain QApplication, which would not report exceptions
    // that leave a handler.
    Application app(argc, argv);
    TestFailureReport test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_failurereport.moc"
