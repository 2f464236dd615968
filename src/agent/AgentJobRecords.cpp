/*
 * Tallies items by state in one pass. States completed, completed, cancelled and running give
 * completed 2, skipped 0, failed 0 and cancelled 1.
 */
#include "agent/AgentJobRecords.h"

namespace pelorin::agent {

AgentCounts AgentJobRecords::counts(const std::vector<AgentItem>& items) {
    AgentCounts c;
    std::int64_t cancelled = 0;
    for (const auto& item : items) {
        switch (item.state) {
        case AgentItemState::completed: ++c.completed; break;
        case AgentItemState::skipped: ++c.skipped; break;
        case AgentItemState::failed: ++c.failed; break;
        case AgentItemState::cancelled: ++cancelled; break;
        case AgentItemState::pending:
        case AgentItemState::running: break;
        }
    }
    // Left unset at zero, so AgentCounts::toJson writes no "cancelled" member.
    if (cancelled > 0) c.cancelled = cancelled;
    return c;
}

} // namespace pelorin::agent
