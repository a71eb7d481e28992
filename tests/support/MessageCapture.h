#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects every Qt message while it lives, so a test can show that a failure stayed silent.
class MessageCapture {
public:
    MessageCapture() {
        s_messages.clear();
        m_previous = qInstallMessageHandler(&MessageCapture::record);
    }
    ~MessageCapture() { qInstallMessageHandler(m_previous); }
    const QStringList &messages() const { return s_messages; }

private:
    static void record(QtMsgType, const QMessageLogContext &, const QString &message) { s_messages.append(message); }

    static inline QStringList s_messages;
    QtMessageHandler m_previous = nullptr;
};
