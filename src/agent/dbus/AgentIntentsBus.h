// The session-bus service com.pelorin.app: the object /com/pelorin/app with the interface
// com.pelorin.app.Intents, whose methods run the intents (EnlargeImages, RunRecipe, GetRecipes,
// RecipeEntities). The running instance serves it, with or without a display.
//
// Threads: the bus is served from a thread of its own with its own GLib main context (the
// headless process has no Qt loop); each call checks its caller's user, reads its arguments
// there, then works on the shared pool and is answered when its work ends (an intent's job may
// take hours). Main-thread steps hop through the main queue and stop waiting once the service
// closes. Errors become bus errors: AgentIntentFailure → com.pelorin.app.Error.<code> with
// "code — message"; staging → org.freedesktop.DBus.Error.IOError; bad arguments → InvalidArgs;
// another user → AccessDenied. The same object serves org.freedesktop.Application for the
// desktop (Activate, Open, ActivateAction), each call checked the same way.
#pragma once
#include "agent/service/AgentIntentRunner.h"
#include "agent/service/RecipeEntityQuery.h"

#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::agent {

class AgentIntentsBus {
public:
    static constexpr const char* busName = "com.pelorin.app";
    static constexpr const char* objectPath = "/com/pelorin/app";
    static constexpr const char* errorPrefix = "com.pelorin.app.Error.";

    // org.freedesktop.Application on the same object (AgentIntentsInterface::applicationXml);
    // each member runs on the main thread. Without `activate` the interface is not served.
    struct Application {
        std::function<void()> activate;
        std::function<void(const std::vector<std::string>& uris)> open;
        // The action's name and its string parameters (others are dropped).
        std::function<void(const std::string& action, const std::vector<std::string>& parameters)> activateAction;
    };

    struct Configuration {
        // Its onMain is replaced by the service's own hop over postMain.
        AgentIntentRunner::Environment runner;
        Application application;
        RecipeEntityQuery recipes;
        // Only callers running as this user are served.
        uid_t uid = ::geteuid();
        // The bus to serve on; empty for the session bus (nothing happens without one).
        std::string address;
        // Where calls do their work: the shared pool unless a test says otherwise.
        std::function<void(std::function<void()>)> background;
        // How long closing waits for calls still being answered.
        double closingWait = 5.0;
    };

    // Removes the copies staged by Pelorins that have ended, connects, registers the object and
    // takes the name. Nothing when there is no bus or the name belongs to another process.
    static std::unique_ptr<AgentIntentsBus> start(Configuration configuration);
    // Gives the name back (calls by name then start a new process), fails calls that still wait
    // for the main thread, waits (bounded) for replies still being computed, and only then
    // takes the object away and disconnects.
    ~AgentIntentsBus();
    AgentIntentsBus(const AgentIntentsBus&) = delete;
    AgentIntentsBus& operator=(const AgentIntentsBus&) = delete;

    // Calls received and not yet answered.
    int callsInFlight() const;
    // The process is about to end by itself. Gives the name back first, so that from now on a
    // call by name starts a new Pelorin, then lets the calls the bus routed here before that
    // arrive (the object stays, so none is refused). Answers true when none did and none is in
    // flight: the process may end. False when one did: it is served, and the caller keeps the
    // process and takes the name back (takeNameBack). Main thread, or any thread but the bus's.
    bool releaseName();
    // The end was called off after releaseName: the name is asked for again.
    void takeNameBack();
    // Whether the session bus (or the one at `address`) has an owner for busName now; false
    // without a bus.
    static bool nameHasOwner(const std::string& address = {});
    // The process is being stopped: the copies staged for calls still unanswered when the service
    // closes are removed too (those of every call go when it ends).
    void discardStagingOfUnfinishedCalls();

    struct Service;

private:
    explicit AgentIntentsBus(std::shared_ptr<Service> service) : service_(std::move(service)) {}
    std::shared_ptr<Service> service_;
};

} // namespace pelorin::agent
