#pragma once
#include <string>

namespace tapmira {

// The full path of the running program file (UTF-8), however long; empty when unknown.
std::string running_program_path();

}  // namespace tapmira
