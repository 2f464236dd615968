/*
 * Converts a caught exception into display text, keeping a recovery suggestion where the error
 * type offers one.
 */
#include "window/PresentableError.h"

#include "engine/DimensionResolver.h"
#include "engine/EngineTypes.h"

namespace pelorin::window {

// Rethrowing recovers the concrete type, and the handlers run from specific to general so that
// suggestions survive. A null pointer skips the throw and gets the generic sentence, as does
// anything not derived from std::exception.
PresentableError PresentableError::from(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const engine::EngineError& e) {
        return {e.errorDescription(), e.recoverySuggestion()};
    } catch (const engine::DimensionError& e) {
        return {e.what(), e.recoverySuggestion()};
    } catch (const std::exception& e) {
        return {e.what(), std::nullopt};
    } catch (...) {}
    return {"The operation couldn’t be completed.", std::nullopt};
}

std::string PresentableError::informativeText() const {
    if (recoverySuggestion && !recoverySuggestion->empty()) return description + "\n\n" + *recoverySuggestion;
    return description;
}

} // namespace pelorin::window
