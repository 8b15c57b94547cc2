// The names the platform gives the files it makes for its own work, each built and recognised
// here: the temporary beside a file being written, a file set aside for deleting, and the lock
// of an incoming directory. Pure, so the platform's sources and their tests share one spelling.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dw {

// The name of temporary `n` of process `pid` (a pass gives a random `n`, so that no other user
// can take the name first): ".dw<pid>-<n>.tmp".
std::string passTemporaryName(std::uint64_t pid, std::uint64_t n);
// True when `name` is one a pass gives its temporaries: ".dw<pid>-<n>.tmp", the process id
// 1 to 4194304 and the number 0 to 4294967295, each without a leading zero.
bool isPassTemporaryName(std::string_view name);

// The name under which process `pid` sets file `name` aside for deleting, with the number `n`
// (a pass gives a random one, so that no other user can take the name first):
// ".dwclaim-<pid>-<n>-<name>".
std::string claimName(std::uint64_t pid, std::uint64_t n, std::string_view name);
// The name a claim name stands for: "" for any other name, or one whose file name is no DOS
// name.
std::string claimedName(std::string_view claimName);

// The lock file of the incoming directory with this device and inode, in the lock directory:
// "incoming-<device>-<inode>.lck".
std::string incomingLockFileName(std::uint64_t device, std::uint64_t inode);

}  // namespace dw
