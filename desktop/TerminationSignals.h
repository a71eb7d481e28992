#pragma once

#include <QObject>

class QSocketNotifier;

namespace brimora {

// SIGTERM, SIGINT and SIGHUP (logout, kill, Ctrl-C) arrive as a Qt signal on the event loop, where the
// program can end in order instead of dying mid-write. The handler only writes the number to a pipe.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

Q_SIGNALS:
    void received(int signalNumber);

private:
    void readPipe();

    QSocketNotifier *m_notifier = nullptr;
};

} // namespace brimora
