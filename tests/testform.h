#pragma once

#include "game/form1.h"
#include "scores/scorerecorder.h"

#include <QTemporaryDir>
#include <QTimer>
#include <QtCore/qtestsupport_core.h>
#include <memory>

// A window that reads and keeps its score file in folder (or, where that is not writable, in
// its subfolder "user"), never beside the test program or in the player's data folder, with
// its timer stopped so that ticks come only when a test calls for them.
inline std::unique_ptr<Form1> testForm(const QString &folder)
{
    auto window = std::make_unique<Form1>(folder, folder + QStringLiteral("/user"));
    window->Timer1->stop();
    return window;
}

inline std::unique_ptr<Form1> testForm(const QTemporaryDir &folder)
{
    return testForm(folder.path());
}

// Waits until the window's score file has taken, or failed to take, every result it was given.
inline bool waitForSaves(const Form1 &window, int timeoutMs = 30000)
{
    return QTest::qWaitFor([&] { return !window.scoreRecorder()->isSaving(); }, timeoutMs);
}
