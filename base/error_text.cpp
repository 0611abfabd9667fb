/*
 * Turns an exception and those nested in it into one string, outermost first. Both describing
 * functions recurse through std::rethrow_if_nested, which throws the inner exception into their
 * catch blocks and simply returns at the end of the chain.
 */
#include "base/error_text.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace orv::base {
namespace {

std::string Demangle(const char* name) {
  int status = 0;
  // The demangled name comes from malloc, hence std::free; on failure the raw name is used.
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

}  // namespace

std::string DescribeException(const std::exception& error) {
  std::string text = Demangle(typeid(error).name()) + ": " + error.what();
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& inner) {
    text += " ---> " + DescribeException(inner);
  } catch (...) {
    text += " ---> unknown error";
  }
  return text;
}

std::string DescribeExceptionMessages(const std::exception& error) {
  const char* what = error.what();
  std::string text = what && *what ? what : "unknown error";
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& inner) {
    text += "; caused by: " + DescribeExceptionMessages(inner);
  } catch (...) {
    text += "; caused by: unknown error";
  }
  return text;
}

}  // namespace orv::base
