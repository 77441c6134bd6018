// One running program per user: the first start holds a lock file and listens
// on a Unix socket beside it; a later start hands its arguments and working
// folder to the first over that socket and ends. Only a peer of the same user
// is listened to.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarrow {

struct SecondStart {
  std::vector<std::string> args;
  std::string cwd;
};

// The first instance's hold on the lock and the socket; releasing it (at the
// end of the process) stops listening.
class SingleInstance {
 public:
  SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path,
                 std::function<void(SecondStart)> on_second_start);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  void serve();
  int lock_fd_;
  int listen_fd_;
  std::filesystem::path socket_path_;
  std::function<void(SecondStart)> on_second_start_;
  std::thread thread_;
};

struct InstanceClaim {
  std::unique_ptr<SingleInstance> hold;  // set: this process is the first
  bool forwarded = false;                // true: the running one took `mine`
};

// Claims the instance named `identifier` in `runtime_dir`. The first start
// gets the hold, whose listener thread calls `on_second_start` for each later
// start; a later start forwards `mine` and gets forwarded == true.
std::expected<InstanceClaim, std::string> claim_single_instance(const std::filesystem::path& runtime_dir,
                                                                std::string_view identifier, const SecondStart& mine,
                                                                std::function<void(SecondStart)> on_second_start);

// The message a later start sends, and its reading (exposed for tests).
std::string encode_second_start(const SecondStart& start);
std::expected<SecondStart, std::string> decode_second_start(std::string_view text);

}  // namespace tarrow
