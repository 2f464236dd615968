/*
 * Sorts an opened URL by cheap checks first: the scheme, then the host, and then the full parse.
 * Once the own scheme and an agent host both match, a URL that AgentURL::parse turns down becomes
 * invalid instead of notAgent, so it is not left to the other consumers.
 */
#include "agent/AgentRouter.h"

#include <string>

namespace pelorin::agent {

namespace {

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace

AgentRouter::Disposition AgentRouter::disposition(std::string_view url, std::string_view ownScheme) {
    // The scheme is the text before the first ":" when nothing else delimits first.
    auto colon = url.find(':');
    auto delimiter = url.find_first_of("/?#");
    if (colon == std::string_view::npos || colon == 0 || (delimiter != std::string_view::npos && delimiter < colon))
        return Disposition::notAgent();
    if (lowered(url.substr(0, colon)) != lowered(ownScheme)) return Disposition::notAgent();

    auto parts = AgentURL::components(url);
    if (!parts || !parts->host) return Disposition::notAgent();
    std::string host = lowered(*parts->host);
    if (host != AgentURL::runHost && host != AgentURL::cancelHost) return Disposition::notAgent();

    if (auto route = AgentURL::parse(url, ownScheme)) return Disposition::routeTo(std::move(*route));
    return Disposition::invalid();
}

} // namespace pelorin::agent
