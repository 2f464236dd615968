/*
 * Packs the delegate, the onboarding flag and the run function into the environment the intent
 * runner works with. The callbacks hold the delegate weakly and lock it per call, so they do not
 * prolong its life between calls.
 */
#include "app/IntentRunnerWiring.h"

namespace pelorin::app {

agent::AgentIntentRunner::Environment intentRunnerEnvironment(
    std::weak_ptr<AppDelegate> delegate, OnboardingState onboarding,
    std::function<agent::AgentResult(const agent::AgentRequest&)> run) {
    auto application = [delegate]() -> std::optional<agent::AgentIntentRunner::Delegate> {
        if (delegate.expired()) return std::nullopt;
        return agent::AgentIntentRunner::Delegate{[delegate] {
                                                      auto d = delegate.lock();
                                                      // The delegate may have gone since the expired
                                                      // check, so it is locked again: begin then answers
                                                      // false and end does nothing.
                                                      return d && d->beginAgentIntent();
                                                  },
                                                  [delegate](bool quitWhenDone) {
                                                      if (auto d = delegate.lock()) d->endAgentIntent(quitWhenDone);
                                                  }};
    };
    return agent::AgentIntentRunner::Environment::live(
        std::move(application), [onboarding] { return onboarding.firstLaunchDone(); }, std::move(run));
}

} // namespace pelorin::app
