// Text from outside (a service reply, a setting, a failure message quoting either) is shown as plain text,
// verbatim, and never read as markup: an <img src> in it opens no file. The probe for "opens no file" is a
// FIFO: opening it for reading blocks until a writer comes, so a label that tried to load it would hang
// the test. A watcher thread therefore keeps trying to open it for writing without blocking, which only
// succeeds while a reader has it open: it notes the open and lets the reader go on, so that a regression
// fails the test instead of hanging it.
#include "Application.h"
#include "ErrorBox.h"
#include "MainWindow.h"
#include "Startup.h"
#include "TestBuses.h"

#include "FakeNotificationServer.h"
#include "ServiceFolder.h"
#include "Settings.h"
#include "SettingsLocation.h"
#include "UpdateCycle.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace brimora::app;
using namespace brimora::ui;

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

class FifoWatch {
public:
    explicit FifoWatch(const QString &path) : m_path(QFile::encodeName(path)) {
        m_made = ::mkfifo(m_path.constData(), 0600) == 0;
        if (m_made)
            m_thread = std::thread([this] { watch(); });
    }
    ~FifoWatch() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    bool made() const { return m_made; }
    int opens() const { return m_opens; }

private:
    void watch() {
        while (!m_stop) {
            const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ++m_opens;
                ::close(fd); // the reader sees the end of the file and goes on
            }
            std::this_thread::sleep_for(5ms);
        }
    }

    QByteArray m_path;
    bool m_made = false;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_opens{0};
    std::thread m_thread;
};

// True when the label looks exactly like a plain-text label with the same text, font and size: what the
// user sees is the text itself, not what markup would make of it.
bool looksLikePlainText(QLabel *label) {
    // A selectable label draws a text cursor while it has the focus; the reference never has it.
    label->clearFocus();
    QLabel reference;
    reference.setTextFormat(Qt::PlainText);
    reference.setText(label->text());
    reference.setFont(label->font());
    reference.setPalette(label->palette());
    reference.setAlignment(label->alignment());
    reference.setWordWrap(label->wordWrap());
    reference.setIndent(label->indent());
    reference.setMargin(label->margin());
    reference.setContentsMargins(label->contentsMargins());
    reference.setTextInteractionFlags(label->textInteractionFlags());
    reference.resize(label->size());
    // Drawn without a background, each onto white.
    const auto picture = [](QWidget *widget) {
        QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    const QImage shown = picture(label);
    return !shown.isNull() && shown == picture(&reference);
}

// The error box on screen, or none.
QMessageBox *openBox() {
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(window); box && box->isVisible())
            return box;
    }
    return nullptr;
}

} // namespace

class TestPlainText : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ServiceFolder> m_folder;
    std::unique_ptr<brimora::FakeNotificationServer> m_notifications;
    std::unique_ptr<FifoWatch> m_fifo;
    Client m_windows;
    QStringList m_boxes;

    QString fifoPath() const { return m_folder->dir.filePath(u"fifo"_s); }
    QLabel *label(const char *name) { return m_windows.main->findChild<QLabel *>(QLatin1String(name)); }

    // The lines fed in: markup that would load the FIFO, show bold text, or turn an entity into "&".
    void addHostileLines() {
        QTest::addColumn<QString>("line");
        QTest::newRow("image from a fifo") << u"<img src=\"%1\">"_s;
        QTest::newRow("image from a fifo as URL") << u"<img src=\"file://%1\"> 203.0.113.7"_s;
        QTest::newRow("bold") << u"<b>x</b>"_s;
        QTest::newRow("entity") << u"&amp;"_s;
        QTest::newRow("link") << u"<a href=\"file:///etc/passwd\">203.0.113.7</a>"_s;
        QTest::newRow("rich text document") << u"<html><body><img src=\"%1\"/></body></html>"_s;
        QTest::newRow("style sheet") << u"<style>@import url(%1);</style>x"_s;
    }
    QString filledIn(QString line) const { return line.contains(u"%1"_s) ? line.arg(fifoPath()) : line; }

private Q_SLOTS:
    void init() {
        m_folder = std::make_unique<ServiceFolder>();
        QVERIFY(m_folder->ready());
        m_fifo = std::make_unique<FifoWatch>(fifoPath());
        QVERIFY(m_fifo->made());
        m_folder->service.setReply(u"/update.php"_s, "good OK\n");
        m_notifications = std::make_unique<brimora::FakeNotificationServer>();
        QVERIFY(m_notifications->isRegistered());
        m_boxes.clear();
        ErrorBox::setTestRecorder([this](const QString &message) { m_boxes << message; });
        m_windows = createClient(brimora::testBuses());
    }
    void cleanup() {
        m_windows = Client();
        ErrorBox::setTestRecorder({});
        // A box a failed row left open would stand in for the next row's.
        while (QMessageBox *box = openBox())
            box->close();
        m_notifications.reset();
        // Once everything that might read it is gone, the FIFO has been opened by nobody.
        QCOMPARE(m_fifo->opens(), 0);
        m_fifo.reset();
        m_folder.reset();
    }

    // The main window's labels that show outside text are plain text by design.
    void mainWindowLabelsArePlainText() {
        for (const char *name : {"IPAdresseL", "InfoL", "IPL"}) {
            QVERIFY2(label(name), name);
            QCOMPARE(label(name)->textFormat(), Qt::PlainText);
        }
    }

    // A first line of the address reply that is no address never reaches the address label: the label says
    // the query failed, in plain text, and nothing the line names is loaded.
    void addressReplyNeverShown_data() { addHostileLines(); }
    void addressReplyNeverShown() {
        QFETCH(QString, line);
        line = filledIn(line);
        m_folder->service.setReply(u"/ip.php"_s, line.toUtf8() + "\r\nzweite Zeile\r\n");
        brimora::writeSetup(brimora::settingsFilePath(), {u"anna"_s, u"geheim"_s, u"home.example"_s, u"5"_s});
        startClient(m_windows, brimora::testBuses());

        QTRY_VERIFY(m_folder->service.count(u"/ip.php"_s) > 0);
        QTRY_COMPARE(label("IPAdresseL")->text(), u"Keine gültige Antwort!"_s);
        QCOMPARE(label("InfoL")->text(), u"IP-Update erfolgreich"_s);
        QVERIFY(m_boxes.isEmpty());
        // Laid out and painted, as on the screen.
        QVERIFY(label("IPAdresseL")->sizeHint().isValid());
        QVERIFY(!m_windows.main->grab().isNull());
        QVERIFY(looksLikePlainText(label("IPAdresseL")));
        QTest::qWait(50);
        QCOMPARE(m_fifo->opens(), 0);
        QCOMPARE(label("IPAdresseL")->textFormat(), Qt::PlainText);
    }

    // The real error box: plain text, whatever the message holds.
    void errorBoxShowsMessageVerbatim_data() { addHostileLines(); }
    void errorBoxShowsMessageVerbatim() {
        QFETCH(QString, line);
        line = filledIn(line) + u"\nZweite Zeile"_s;
        ErrorBox::setTestRecorder({});
        ErrorBox::open(nullptr, line);
        QTRY_VERIFY(openBox());
        QMessageBox *box = openBox();
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(box->text(), line);
        QVERIFY(!box->grab().isNull());
        auto *text = box->findChild<QLabel *>(u"qt_msgbox_label"_s);
        QVERIFY(text);
        QVERIFY(looksLikePlainText(text));
        box->defaultButton()->click();
        QVERIFY(!openBox());
        QCOMPARE(m_fifo->opens(), 0);
    }

    // A Dienstadresse with markup in it reaches the error box through the general failure report of the
    // start-up update; the box quotes it as it is (without its user information).
    void invalidServiceAddressShownVerbatim_data() { addHostileLines(); }
    void invalidServiceAddressShownVerbatim() {
        QFETCH(QString, line);
        line = filledIn(line);
        brimora::writeSetup(brimora::settingsFilePath(), {u"anna"_s, u"geheim"_s, u"home.example"_s, u"5"_s});
        const QString setting = u"https://max:geheim@"_s + line;
        {
            // The later of two entries counts.
            QFile file(brimora::settingsFilePath());
            QVERIFY(file.open(QIODevice::Append));
            file.write("Dienstadresse=" + setting.toUtf8() + "\n");
        }
        ErrorBox::setTestRecorder({});
        startClient(m_windows, brimora::testBuses());
        QTRY_VERIFY(openBox());
        QMessageBox *box = openBox();
        const Qt::TextFormat format = box->textFormat();
        const QString shown = box->text();
        QVERIFY(!box->grab().isNull());
        box->defaultButton()->click();
        QCOMPARE(format, Qt::PlainText);
        // Everything up to the last "@" is cut, wherever in the setting it is.
        const QString quoted = u"https://…"_s + setting.sliced(setting.lastIndexOf(u'@'));
        // Under it, plain as well, what to do.
        QCOMPARE(shown,
                 u"Die Dienstadresse „%1“ ist ungültig: erlaubt ist https://Host[:Port] "
                 "(http:// nur für lokale Tests).\n\nBitte die Dienstadresse in Settings.cfg prüfen."_s.arg(quoted));
        QVERIFY(!shown.contains(u"geheim"_s));
        QCOMPARE(m_fifo->opens(), 0);
    }
};

int main(int argc, char *argv[]) {
    Application app(argc, argv);
    TestPlainText test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_plaintext.moc"
