// The test switch of the safe outbound client. Tests reach a local HTTPS server through it:
// it adds a test CA file to the certificates the client trusts and lets one named host
// resolve to 127.0.0.1, where it counts as a public destination.
//
// It is compiled only into test builds (CMake defines RERUD_SUPPORT_NET_TEST_SWITCH for
// rerud-support when RURE_BUILD_TESTS is on and the build type is not Release). In every
// other build enable() does nothing and returns false, so no setting, file or variable can
// turn it on in a shipped program.
//
// Use from a test of any library that sends through the safe client (webhooks, updater):
//   if (!rerud::support::net::test_switch::enable(ca_pem_path, "receiver.rure.test"))
//       GTEST_SKIP() << "this build has no network test switch";
//   … requests to https://receiver.rure.test:<port>/… reach the local server …
//   rerud::support::net::test_switch::disable();
// The server presents a certificate for that host name signed by the test CA.
#pragma once

#include <string>

namespace rerud::support::net::test_switch {

// Whether this build carries the switch.
bool compiled_in() noexcept;
// Turns the switch on for the whole process (replacing an earlier setting); false when the
// build does not carry it.
bool enable(const std::string& ca_file, const std::string& host);
void disable();

}  // namespace rerud::support::net::test_switch
