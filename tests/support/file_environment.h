// A global test environment for the tests of one source file. A test
// program holds the tests of a whole module folder and each former program
// runs in a process of its own with a filter on its suites: a plain global
// environment would start its peers (nginx, a test CA, a resolver seam) in
// every one of those processes.
#pragma once

#include <gtest/gtest.h>

namespace TestSupport {

// Registers env (taking it over) to be set up and torn down only in a
// process that runs at least one test defined in file (pass __FILE__).
// Call it where ::testing::AddGlobalTestEnvironment would be called.
::testing::Environment* AddFileEnvironment(const char* file, ::testing::Environment* env);

}  // namespace TestSupport
