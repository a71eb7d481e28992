/*
 * Keeps what each call hands over and does nothing else, so a test can compare the records after
 * driving the code that uses the window.
 */
#pragma once

#include "UpdateCycle.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Stands in for the main window and records what the update cycle and the setup flow ask of it.
class RecordingWindow : public brimora::UpdateWindow {
public:
    // Both texts hold the last value set and stay nullopt until the first call, which tells an
    // empty text from none.
    std::optional<QString> address;
    std::optional<QString> result;
    QList<quint32> periods;
    // Keeps the order among these calls only; texts and periods are recorded apart from it.
    QStringList calls;

    void setAddressText(const QString &text) override { address = text; }
    void setResultText(const QString &text) override { result = text; }
    void setUpdateTimerPeriod(quint32 ms) override { periods << ms; }
    void stopMinimiseTimer() override { calls << QStringLiteral("stopMinimiseTimer"); }
    void startMinimiseTimer() override { calls << QStringLiteral("startMinimiseTimer"); }
    void showSetupModal() override { calls << QStringLiteral("showSetupModal"); }
    void hideSetup() override { calls << QStringLiteral("hideSetup"); }
    void showWindow() override { calls << QStringLiteral("showWindow"); }
    void closeWindow() override { calls << QStringLiteral("closeWindow"); }
};
