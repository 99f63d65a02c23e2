// A fresh folder under the temporary directory for one test, removed again at the end: the
// shared one of the test support (rerud-support-test-env), which this header's name hides from
// a quoted include in this folder.
#pragma once

#include <temp_dir.hpp>

namespace rerud::remote::testing_support {

using ::rerud::support::testing::TempDir;

}  // namespace rerud::remote::testing_support
