#pragma once
// Diagnostic text of an exception: its type and message (and nested exceptions), for envelopes and logs.
#include <exception>
#include <string>

namespace orv::base {

// "<demangled type>: <message>", followed by " ---> " and the nested exception's text, if any.
std::string DescribeException(const std::exception& error);
// What happened in words, for texts a user reads: the message, followed by "; caused by: " and the nested
// exception's message, if any; no type names. An empty message reads "unknown error".
std::string DescribeExceptionMessages(const std::exception& error);

}  // namespace orv::base
