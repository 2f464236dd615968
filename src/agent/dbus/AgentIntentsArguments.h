// The intents' bus arguments read into intent records: the images list, the a{sv} parameters
// (keys, types, option raw values) and the descriptors of content that came without a file.
//
// Pure apart from duplicating the call's descriptors; any thread. Errors: InvalidArguments for a
// key that is unknown, given twice or of the wrong type (the bus error InvalidArgs, naming the
// key); AgentIntentFailure invalid_argument for an unknown method or format.
#pragma once
#include "agent/service/AgentIntents.h"

#include <gio/gio.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace pelorin::agent {

class InvalidArguments : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    static constexpr const char* busErrorName = "org.freedesktop.DBus.Error.InvalidArgs";
};

namespace AgentIntentsArguments {

// (as images, a{sv} parameters); fds are the call's descriptors (may be null).
EnlargeImagesIntent enlargeImages(GVariant* arguments, GUnixFDList* fds);
// (s recipe, as images, a{sv} parameters).
RunRecipeIntent runRecipe(GVariant* arguments, GUnixFDList* fds);
// (as ids).
std::vector<std::string> ids(GVariant* arguments);

} // namespace AgentIntentsArguments

} // namespace pelorin::agent
