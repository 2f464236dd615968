/*
 * Reads and sets two one-way flags in a settings object shared with its other holders; an absent
 * key reads as false, and nothing here turns a flag back off.
 */
#include "app/OnboardingState.h"

#include "platform/Settings.h"

namespace pelorin::app {

OnboardingState::OnboardingState() : OnboardingState(platform::Settings::standard()) {}
// `settings` must not be null: the methods dereference it unchecked.
OnboardingState::OnboardingState(std::shared_ptr<platform::Settings> settings) : settings_(std::move(settings)) {}

bool OnboardingState::firstLaunchDone() const { return settings_->boolValue(firstLaunchDoneKey).value_or(false); }
bool OnboardingState::filesMenuOffered() const { return settings_->boolValue(filesMenuOfferedKey).value_or(false); }

void OnboardingState::markFirstLaunchDone() {
    if (!firstLaunchDone()) settings_->set(firstLaunchDoneKey, true);
}
void OnboardingState::markFilesMenuOffered() {
    if (!filesMenuOffered()) settings_->set(filesMenuOfferedKey, true);
}

} // namespace pelorin::app
