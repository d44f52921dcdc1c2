#pragma once
// Address space held back for the moment an allocation fails, so that a command that runs out
// of memory can still be unwound and answered.

namespace shell {

// Takes the reserve and makes its release the process's new-handler: an allocation that fails
// gives the reserve up and still fails with std::bad_alloc. For a program's `main`, before the
// application starts; a second call changes nothing.
void install_memory_reserve();

// Takes the reserve again after it was given up (the command worker does after each command);
// false when the memory is not there. Nothing to do, and true, while it is not installed.
[[nodiscard]] bool restore_memory_reserve();

}  // namespace shell
