// The agent interface's one error type: reading and writing protocol documents, and the file store.
#pragma once
#include <stdexcept>
#include <string>

namespace pelorin::agent {

enum class AgentErrorKind {
    keyNotFound,      // a required member is missing
    valueNotFound,    // a required member is null
    typeMismatch,     // a member has the wrong JSON type
    dataCorrupted,    // not JSON, unknown wire value, bad timestamp, number out of range
    invalidValue,     // a value that has no JSON form (writing)
    fileWriteUnknown, // the temporary file of an atomic write could not be created
    posix,            // a file-system call failed; posixCode() holds errno
};

// what() is a sentence for people; kind(), codingPath() and posixCode() are for callers.
class AgentError : public std::runtime_error {
public:
    AgentError(AgentErrorKind kind, std::string message, std::string codingPath = {}, int posixCode = 0)
        : std::runtime_error(std::move(message)), kind_(kind), codingPath_(std::move(codingPath)),
          posixCode_(posixCode) {}

    AgentErrorKind kind() const { return kind_; }
    // Where in the document reading failed, e.g. "sources[1].kind"; empty for the document itself.
    const std::string& codingPath() const { return codingPath_; }
    int posixCode() const { return posixCode_; }

private:
    AgentErrorKind kind_;
    std::string codingPath_;
    int posixCode_;
};

} // namespace pelorin::agent
