// The two onboarding flags kept in the user defaults: first launch done, Files menu offered.
// Main thread by convention; the settings file itself is safe from any thread.
#pragma once
#include <memory>

namespace pelorin::platform {
class Settings;
}

namespace pelorin::app {

class OnboardingState {
public:
    static constexpr const char* firstLaunchDoneKey = "firstLaunchDone";
    static constexpr const char* filesMenuOfferedKey = "finderMenuOffered";

    // Over the standard user defaults.
    OnboardingState();
    explicit OnboardingState(std::shared_ptr<platform::Settings> settings);

    bool firstLaunchDone() const;
    bool filesMenuOffered() const;
    // Set and saved at once; setting an already set flag writes nothing.
    void markFirstLaunchDone();
    void markFilesMenuOffered();

private:
    std::shared_ptr<platform::Settings> settings_;
};

} // namespace pelorin::app
