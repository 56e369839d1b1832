#pragma once
// Starts a program that lives on by itself: no shell, no console, and of our handles only a
// hold on its own file.
#include <filesystem>
#include <string>
#include <vector>

#include "base/status.h"
#include "platform/installer_files.h"

namespace tapmira {

class DetachedLauncher {
  public:
    virtual ~DetachedLauncher() = default;
    // `program` is run by its path, never searched for; each of `args` reaches it as one
    // argument. `program_file` is the caller's hold on that same file: the new process gets a
    // hold of its own before this returns, which lasts until it ends, so that the caller can
    // let go of its hold without a moment in which the file could be changed. A process that
    // cannot be given the hold is ended again and the start fails. Returns once the process
    // exists, without waiting for it.
    virtual Status start_detached(const std::filesystem::path& program,
                                  const std::vector<std::string>& args,
                                  const HeldFile& program_file) = 0;
};

}  // namespace tapmira
