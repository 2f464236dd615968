// The intents' runner over the application: the delegate (held weakly: a delegate that is gone
// counts as none), the onboarding flag and the job that runs a request. Any thread; the
// delegate and the flag are read on the main thread by the runner.
#pragma once
#include "app/AppDelegate.h"
#include "app/OnboardingState.h"

#include "agent/service/AgentIntentRunner.h"

#include <functional>
#include <memory>

namespace pelorin::app {

agent::AgentIntentRunner::Environment intentRunnerEnvironment(
    std::weak_ptr<AppDelegate> delegate, OnboardingState onboarding,
    std::function<agent::AgentResult(const agent::AgentRequest&)> run);

} // namespace pelorin::app
