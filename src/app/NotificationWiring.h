// How the application's notices reach the desktop: the Files-run notifier over the desktop's
// notification client, the agent's completion notice as a run summary, and how long a quit after
// work waits for notices still on their way. Main thread, like the notifier.
#pragma once
#include "agent/service/AgentURLHandler.h"
#include "desktop/NotificationClient.h"
#include "filesmenu/FilesRunNotifier.h"

#include <chrono>
#include <functional>
#include <memory>

namespace pelorin::app {

// A quit after work first lets pending Notify calls answer or fail, at most this long.
inline constexpr std::chrono::seconds notifyQuitBound{3};

// Registers the category table with the client, then posts each notice through it; `posted`,
// when given, hears of each post as it is handed to the client.
filesmenu::FilesRunNotifier::Center notificationCenter(std::shared_ptr<desktop::NotificationClient> client,
                                                       std::function<void()> posted = {});

// A finished command-line job as the notifier announces it.
filesmenu::FilesRunSummary runSummary(const agent::AgentCompletionSummary& summary);

} // namespace pelorin::app
