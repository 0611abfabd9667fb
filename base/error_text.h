#pragma once
// Diagnostic text of an exception: its type and message (and nested exceptions), for envelopes and logs.
#include <exception>
#include <string>

namespace orv::base {

// "<demangled type>: <message>", followed by " ---> " and the nested exception's text, if any.
std::string DescribeException(const std::exception& error);

}  // namespace orv::base
