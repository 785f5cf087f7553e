// For test programs that need a real Secret Service: runs the program again inside a
// private D-Bus session with an unlocked gnome-keyring whose files live in a temporary home,
// and returns its exit status. Inside that session it returns -1, and the caller runs its
// tests.
//
//   int main(int argc, char** argv) {
//     if (int status = wexa_tests::keyring_session(argc, argv); status >= 0) return status;
//     testing::InitGoogleTest(&argc, argv);
//     return RUN_ALL_TESTS();
//   }
#pragma once

namespace wexa_tests {

int keyring_session(int argc, char** argv);

}  // namespace wexa_tests
