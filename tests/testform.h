#pragma once

#include "game/form1.h"

#include <QTemporaryDir>
#include <QTimer>
#include <memory>

// A window that reads and keeps its score file in folder, never beside the test program, with
// its timer stopped so that ticks come only when a test calls for them.
inline std::unique_ptr<Form1> testForm(const QTemporaryDir &folder)
{
    auto window = std::make_unique<Form1>(folder.path());
    window->Timer1->stop();
    return window;
}
