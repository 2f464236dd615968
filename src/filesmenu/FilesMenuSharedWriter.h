// The writing side of the shared menu file. The application alone links it: the file layer it
// writes through also holds the hashing, which the file-manager extension must not carry.
#pragma once
#include "menumodel/FilesMenuFile.h"
#include "menumodel/FilesMenuShared.h"

#include <string>

namespace pelorin::filesmenu::FilesMenuShared {

// Creates the folder when needed and replaces the file atomically. Throws FilesMenuSharedError
// without a container, and the file layer's errors as they come (the old file stays whole).
void write(const FilesMenuFile& file);

// The file's bytes, always written as version 1 (exposed for tests).
std::string encode(const FilesMenuFile& file);

} // namespace pelorin::filesmenu::FilesMenuShared
