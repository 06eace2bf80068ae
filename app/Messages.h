#pragma once
// The application-wide error handler: an exception that escapes an event handler is shown in
// a message box and the window goes on. Qt lets no exception cross its event loop, so every
// handler runs inside RunHandler.
#include <QString>
#include <functional>

// Shows text in a message box and waits until the user dismisses it.
void ShowMessage(const QString& text);

// Replaces the message box, so tests can read the messages instead of facing a modal box.
// An empty function brings the message box back.
using TMessageFunction = std::function<void(const QString& text)>;
void SetMessageFunction(TMessageFunction function);

// Runs an event handler; shows the message of any exception that escapes it.
void RunHandler(const std::function<void()>& handler);
