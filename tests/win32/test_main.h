// The Windows layer's test program: every test runs in a process of its
// own, since the interrupt state is process-wide. A test file may give the
// program further roles, for tests that start it as a child with a switch.
#pragma once

namespace kavlin_win32_tests {

struct Role {
  const char* flag;  // the first argument that selects the role
  int (*run)(int argc, char** argv);
};

// Adds a role; called from a test file's static initialisation. Returns true.
bool addRole(Role role);

}  // namespace kavlin_win32_tests
