// The writing side of the shared menu file. The application alone links it: the file layer it
// writes through also holds the hashing, which the file-manager extension must not carry.
#pragma once
#include "menumodel/FinderMenuFile.h"
#include "menumodel/FinderMenuShared.h"

#include <string>

namespace pelorin::filesmenu::FinderMenuShared {

// Creates the folder when needed and replaces the file atomically. Throws FinderMenuSharedError
// without a container, and the file layer's errors as they come (the old file stays whole).
void write(const FinderMenuFile& file);

// The file's bytes, always written as version 1 (exposed for tests).
std::string encode(const FinderMenuFile& file);

} // namespace pelorin::filesmenu::FinderMenuShared
