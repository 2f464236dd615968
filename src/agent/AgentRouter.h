// First stop of every opened URL: is it an agent route, a broken agent URL, or not ours at all.
#pragma once
#include "agent/AgentURL.h"

#include <string_view>
#include <variant>

namespace pelorin::agent {

struct AgentRouter {
    AgentRouter() = delete;

    // route: an agent URL that parsed; invalid: own scheme and an agent host, but no route;
    // notAgent: anything else (left to the other URL consumers).
    struct Disposition {
        enum class Kind { route, invalid, notAgent };
        Kind kind = Kind::notAgent;
        AgentURL::Route route; // meaningful for Kind::route only

        static Disposition routeTo(AgentURL::Route r) { return {Kind::route, std::move(r)}; }
        static Disposition invalid() { return {Kind::invalid, {}}; }
        static Disposition notAgent() { return {Kind::notAgent, {}}; }
        bool operator==(const Disposition& other) const {
            return kind == other.kind && (kind != Kind::route || route == other.route);
        }
    };

    // Scheme and host are compared ignoring case; everything else is the URL parser's decision.
    // Pure; any thread.
    static Disposition disposition(std::string_view url, std::string_view ownScheme);

    // One error-level line "agent: <message>" in the system log (category "agent"). Any thread.
    static void log(std::string_view message);
};

} // namespace pelorin::agent
